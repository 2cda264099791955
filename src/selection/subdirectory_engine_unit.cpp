/*
 * Walks a directory tree breadth-first, using the directory grid as both the result list and the
 * work queue. Leseverzeichnis puts the start directory in row 0 and scans rows in order; each
 * ScanDirectory appends its sorted subdirectories to the end of that grid and its matching files
 * to the file grid. fparentRow and fidentity are indexed by directory row and record each row's
 * parent and device/inode, so a directory that repeats one of its ancestors is skipped. Progress,
 * hints and the button text go through the listener, or a do-nothing listener when none is given.
 * Abort sets an atomic flag that is checked between entries and between directories.
 */
#include "subdirectory_engine_unit.h"

#include "filetype_unit.h"
#include "syspfadutil_unit.h"
#include "textutil_unit.h"
#include "translate_unit.h"
#include "verocantine_glob_unit.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <initializer_list>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

constexpr const char* kLfCr = "\n\r";
// 432000 microseconds is 0.432 s: during a listing, Spin runs at most this often.
constexpr std::chrono::microseconds kSpinInterval{432000};
constexpr std::array<const char*, 4> kSpinnerTexts = {"---", " /", "---", " \\"};

// The names excluded wherever they occur in a tree.
constexpr std::array<const char*, 17> kExcludedNames = {
    "System Volume Information",
    "Recycled",
    "$Recycle.Bin",
    "Recycler",
    "Recycle",
    "Windows",
    "Windows NT",
    "Programme",
    "Program Files (x86)",
    "Program Files",
    "ProgramData",
    "Program Data",
    "Recovery",
    "Perflog",
    "Perflogs",
    "Config.Msi",
    "ElevatedDiagnostics",
};

// Fills the placeholders %s and %d of a (translated) text in turn; inserted values are not
// scanned again, so a file name holding "%s" stays as it is.
std::string Format(const std::string& text, std::initializer_list<std::string> values) {
    std::string result;
    result.reserve(text.size() + 64);
    auto value = values.begin();
    for (size_t i = 0; i < text.size(); ++i) {
        // Placeholders are filled in order, and any left over once the values run out stay as
        // written; for example "%s in %s" with {"a"} gives "a in %s". Extra values are ignored.
        if (text[i] == '%' && i + 1 < text.size() && (text[i + 1] == 's' || text[i + 1] == 'd') &&
            value != values.end()) {
            result += *value++;
            ++i;
        } else {
            result += text[i];
        }
    }
    return result;
}

std::string SystemErrorText(int error) {
    // Turns an errno value into its standard message text.
    return std::generic_category().message(error);
}

bool IsBlank(const std::string& text) {
    // Every byte up to and including space counts as blank, so an empty string is blank too.
    for (const char c : text)
        if (static_cast<unsigned char>(c) > ' ')
            return false;
    return true;
}

// Only ASCII letters are folded, so "windows" matches "Windows", while the bytes of non-ASCII
// letters must match exactly.
bool EqualIgnoringAsciiCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'a' && x <= 'z')
            x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z')
            y = static_cast<char>(y - 'a' + 'A');
        if (x != y)
            return false;
    }
    return true;
}

// Appending to a result list: a row is added unless the last one is still empty (as it is in a
// cleared list).
void AppendPath(TdynGrid& grid, const std::string& path) {
    int32_t rows = grid.rowcount();
    // A cleared grid may keep one blank row; that row is reused instead of leaving an empty first
    // line.
    if (rows == 0 || !IsBlank(grid.getcellRaw(0, rows - 1))) {
        grid.setrowcount(rows + 1);
        ++rows;
    }
    grid.setcell(0, rows - 1, path);
}

// The path to open: without the trailing delimiter, which would make the kernel follow a link
// even with O_NOFOLLOW.
std::string PathToOpen(const std::string& directory) {
    std::string path = directory;
    // For example "/a/b//" becomes "/a/b", while "/" stays "/" because a single character is never
    // stripped.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

struct TCloseListing {
    // closedir also closes the descriptor that fdopendir took over.
    void operator()(DIR* listing) const { ::closedir(listing); }
};

TSubdirectoryNullListener& NullListener() {
    // A function-local static, so it outlives every Tsubdirectory that falls back to it.
    static TSubdirectoryNullListener listener;
    return listener;
}

} // namespace

std::vector<std::string> ResolveExcludedDirectoryNames() {
    std::vector<std::string> entries;
    // Only absolute paths are kept; an empty or relative result from a data or temp root is
    // dropped. These entries match whole paths in IsExcluded, while the bare names below match a
    // directory of that name at any depth.
    for (const std::string& path : {DataRootCommon(), DataRootUser(), std::string("/usr"),
                                    std::string("/opt"), std::string("/proc"), std::string("/sys"),
                                    std::string("/dev"), std::string("/run"), GetTempDirectory()})
        if (!path.empty() && path.front() == '/')
            entries.push_back(path);
    for (const char* name : kExcludedNames)
        entries.emplace_back(name);
    return entries;
}

Tsubdirectory::Tsubdirectory(iSubdirectoryListener* listener)
    : Tsubdirectory(listener, ResolveExcludedDirectoryNames()) {}

Tsubdirectory::Tsubdirectory(iSubdirectoryListener* listener,
                             std::vector<std::string> excludedDirectoryNames)
    : flistener(listener ? listener : &NullListener()),
      fsd_verzeichnisse(std::make_unique<TdynGrid>("sd_Verzeichnisse")),
      fsd_dateien(std::make_unique<TdynGrid>("sd_Dateien")),
      fexcluded(std::move(excludedDirectoryNames)) {
    fsd_verzeichnisse->setcolcount(1);
    fsd_dateien->setcolcount(1);
    clear();
}

Tsubdirectory::~Tsubdirectory() {
    // The hook's lambda captures this, so it is removed only if this object registered it;
    // otherwise a later clear would call into a destroyed object.
    if (fhookRegistered)
        SetScannerListsClearHook(nullptr);
}

void Tsubdirectory::RegisterClearHook() {
    SetScannerListsClearHook([this] { clear(); });
    fhookRegistered = true;
}

void Tsubdirectory::clear() {
    fsd_verzeichnisse->clearlikestringgrid();
    fsd_dateien->clearlikestringgrid();
}

void Tsubdirectory::Abort() {
    // Atomic, so the scan loops, which load the flag, see a stop requested from outside them.
    fabort.store(true);
}

void Tsubdirectory::AddLog(const std::string& line) {
    // flog is kept as well as shown, because a non-empty log decides at the end of Leseverzeichnis
    // that the window stays open.
    flog.push_back(line);
    flistener->AddLogLine(line);
}

void Tsubdirectory::SetStatus(const std::string& text) {
    // An unchanged text is not sent again, which spares the listener repeated identical updates.
    if (text == fstatusText)
        return;
    fstatusText = text;
    flistener->SetStatusText(text);
}

void Tsubdirectory::Spin() {
    flastSpin = std::chrono::steady_clock::now();
    flistener->ProcessMessages();
    flistener->SetSpinner(kSpinnerTexts[static_cast<size_t>(fspinIndex)]);
    // The index cycles 0, 1, 2, 3, 0 through the four spinner texts.
    fspinIndex = (fspinIndex + 1) % static_cast<int>(kSpinnerTexts.size());
}

int32_t Tsubdirectory::ParentRow(int32_t row) const {
    // Rows outside the vector, including -1, give -1, which ends the ancestor walk in
    // ScanDirectory; row 0 has parent -1.
    return static_cast<size_t>(row) < fparentRow.size() ? fparentRow[static_cast<size_t>(row)] : -1;
}

bool Tsubdirectory::IsExcluded(const std::string& name, const std::string& fullPath) const {
    for (const std::string& entry : fexcluded) {
        // An entry that contains '/' must equal the full path exactly, with case and no trailing
        // slash, because fullPath is dir plus name; other entries compare with the bare name,
        // ignoring ASCII case.
        if (entry.find('/') != std::string::npos) {
            if (fullPath == entry)
                return true;
        } else if (EqualIgnoringAsciiCase(name, entry)) {
            return true;
        }
    }
    return false;
}

TResult Tsubdirectory::Leseverzeichnis(const std::string& verz, const std::string& scanextfilter,
                                       bool unterverz, bool leereverzentfernen, bool debugaktiv) {
    clear();
    flog.clear();
    // The parent and identity vectors start with one entry for row 0, the start directory, which
    // has no parent.
    fparentRow.assign(1, -1);
    fidentity.assign(1, {});
    fstatusText.clear();
    fabort.store(false);
    // An empty start gives the default result without opening the window.
    if (verz.empty())
        return {};

    std::string start = verz;
    if (start.back() != '/')
        start += '/';
    flistener->SetCaption(tr_("Lese Verzeichnisse"));
    flistener->SetCurrentDirectory(start);
    SetStatus(tr_("Verzeichnisscanner wird gestartet..."));
    flistener->SetButtonText(tr_("abbrechen"));
    flistener->ClearLog();
    flistener->ShowWindow();
    flastSpin = std::chrono::steady_clock::now();

    struct stat info {};
    // stat follows links, so the start directory may be a link to a directory.
    if (::stat(start.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        // Nothing was read, so no hint is there to keep the window open for.
        flistener->CloseWindow();
        return TResult::Warning(tr_("Übergebenes Startverzeichnis muss existieren!"));
    }

    TdynGrid& directories = *fsd_verzeichnisse;
    // The start is written straight into row 0; later rows are added by ScanDirectory through
    // AppendPath.
    directories.setcell(0, 0, start);
    int directoriesSinceMessages = 0;
    for (int32_t i = 0;; ++i) {
        const std::string directory = directories.getcellRaw(0, i);
        flistener->SetCurrentDirectory(directory);
        if (!IsBlank(directory)) {
            try {
                ScanDirectory(i, directory, scanextfilter, unterverz, leereverzentfernen,
                              debugaktiv);
            } catch (const std::exception& error) {
                AddLog("Exception \"" + directory + "\"" + kLfCr + error.what());
            }
        }
        // The counter reaches 4 on every fourth directory, so pending messages are handled once
        // per four directories on top of the timed spins.
        if (++directoriesSinceMessages > 3) {
            flistener->ProcessMessages();
            directoriesSinceMessages = 0;
        }
        // The test runs after the scan, so row 0 is always read. The walk stops after the last
        // row, after row 0 when it is not recursive, or on abort; rows appended during the scan
        // extend the loop.
        if (!(i < directories.rowcount() - 1 && unterverz && !fabort.load()))
            break;
    }

    flistener->SetCaption(tr_("Lese Verzeichnisse (abgeschlossen)"));
    flistener->SetCurrentDirectory("--");
    SetStatus("--");
    // Any hint in the log keeps the window open with a close button and returns an information
    // result; otherwise the window closes silently.
    if (!flog.empty()) {
        flistener->SetButtonText(tr_("schließen"));
        return TResult::Information(tr_("Verzeichnisse und Dateien wurden erfasst.") + kLfCr +
                                    tr_("Aufgrund von Berechtigungsbeschränkungen nicht "
                                        "eingelesene Verzeichnisse werden angezeigt!"));
    }
    flistener->CloseWindow();
    return {};
}

void Tsubdirectory::ScanDirectory(int32_t row, const std::string& directory,
                                  const std::string& filter, bool unterverz,
                                  bool leereverzentfernen, bool debugaktiv) {
    if (directory.empty())
        return;
    std::string dir = directory;
    if (dir.back() != '/')
        dir += '/';
    const std::string openPath = PathToOpen(dir);

    // Access test and listing in one: a directory that cannot be opened gets one hint. The start
    // directory (row 0) may be a link the user chose; below it, links are never followed.
    const int fd =
        ::open(openPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (row == 0 ? 0 : O_NOFOLLOW));
    // errno is saved before AddLog, whose calls may change it.
    if (fd < 0) {
        const int error = errno;
        AddLog(Format(tr_("Hinweis: \"%s\" wird nicht erfasst."), {dir}) + " " +
               SystemErrorText(error) + " (" + std::to_string(error) + ")");
        return;
    }
    struct stat self {};
    // If fstat fails, no identity is recorded and the ancestor check is skipped.
    if (::fstat(fd, &self) == 0) {
        // A directory that is one of its own ancestors (a bind mount of a directory above it)
        // would repeat the walk below it again and again.
        const TDirectoryIdentity identity{static_cast<uint64_t>(self.st_dev),
                                          static_cast<uint64_t>(self.st_ino)};
        // Climbs the parent rows, for example 5 to 2 to 0 to -1, and compares each stored
        // device/inode pair with this directory's.
        for (int32_t ancestor = ParentRow(row); ancestor >= 0; ancestor = ParentRow(ancestor)) {
            if (fidentity[static_cast<size_t>(ancestor)] == identity) {
                ::close(fd);
                return;
            }
        }
        if (static_cast<size_t>(row) < fidentity.size())
            fidentity[static_cast<size_t>(row)] = identity;
    }
    // fdopendir takes over the descriptor only on success; on failure it is still open and is
    // closed by hand below.
    std::unique_ptr<DIR, TCloseListing> listing(::fdopendir(fd));
    if (!listing) {
        const int error = errno;
        ::close(fd);
        AddLog(Format(tr_("Hinweis: \"%s\" wird nicht erfasst."), {dir}) + " " +
               SystemErrorText(error) + " (" + std::to_string(error) + ")");
        return;
    }

    flistener->SetSpinner(" ");
    // The filter is trimmed and upper-cased once per directory before each file name is checked
    // with FileExtInList.
    const std::string upperFilter = AsciiUpper(TrimSpaceAndControls(filter));
    int entryCount = 0;
    SetStatus(tr_("Dateien und Unterverzeichnisse werden ermittelt..."));

    // Collected first and appended sorted by name, so that the lists do not depend on the order
    // in which the file system happens to return its entries.
    std::vector<std::string> files;
    std::vector<std::string> subdirectories;
    std::string name;
    // 0 before the first entry and 1 after it. The value from before the current entry is reported
    // as the status in the error hint.
    int listingState = 0;
    // Stays false on abort or on a read error; in that case an empty-looking directory is never
    // removed.
    bool listingComplete = false;
    while (!fabort.load()) {
        if (std::chrono::steady_clock::now() - flastSpin >= kSpinInterval)
            Spin();
        // errno is cleared so that a null result at the end of the listing can be told apart from
        // a read error.
        errno = 0;
        const dirent* entry = ::readdir(listing.get());
        if (!entry) {
            const int error = errno;
            // A directory removed while it is read ends like one read to the end.
            if (error != 0 && error != ENOENT)
                AddLog(Format(tr_("Hinweis: \"%s\" in \"%s\" wird nicht erfasst (ausgeschlossen "
                                  "wegen Namen)"),
                              {name, dir}) +
                       " : " + SystemErrorText(error) + " (" + std::to_string(error) + ")");
            else
                listingComplete = true;
            break;
        }
        name = entry->d_name;
        const int entryState = listingState;
        listingState = 1;
        if (name == "." || name == "..")
            continue;
        try {
            unsigned char type = entry->d_type;
            // Some file systems leave d_type unknown; fstatat relative to fd, without following
            // links, supplies the type.
            if (type == DT_UNKNOWN) {
                struct stat entryInfo {};
                if (::fstatat(fd, entry->d_name, &entryInfo, AT_SYMLINK_NOFOLLOW) != 0) {
                    // Gone since the listing saw it: like an entry without valid attributes.
                    if (errno == ENOENT)
                        continue;
                    // Thrown before the entry is counted; the catch below logs it and the scan
                    // moves on to the next entry.
                    throw std::system_error(errno, std::generic_category());
                }
                type = S_ISREG(entryInfo.st_mode)   ? DT_REG
                       : S_ISDIR(entryInfo.st_mode) ? DT_DIR
                       : S_ISLNK(entryInfo.st_mode) ? DT_LNK
                                                    : DT_UNKNOWN;
            }
            // Every entry other than . and .. counts, including files the filter rejects and
            // excluded directories, so only a truly empty directory stays at zero.
            ++entryCount;
            // Only regular files and real directories are taken; a link to a directory is never
            // queued.
            if (type == DT_REG) {
                if (FileExtInList(name, upperFilter))
                    files.push_back(dir + name);
            } else if (type == DT_DIR && unterverz) {
                const std::string path = dir + name;
                if (IsExcluded(name, path)) {
                    if (debugaktiv)
                        AddLog(Format(tr_("Hinweis: \"%s\" in \"%s\" wird nicht erfasst "
                                          "(ausgeschlossen wegen Namen)"),
                                      {name, dir}));
                } else {
                    subdirectories.push_back(path);
                }
            }
            // Links, FIFOs, sockets and devices count but are not listed.
        } catch (const std::exception& error) {
            AddLog(Format(tr_("Fehler beim Einlesen (Status %d) von \"%s\" bei \"%s\""),
                          {std::to_string(entryState), dir, name}) +
                   kLfCr + error.what());
        }
    }
    flistener->SetSpinner(" ");
    // The listing and its descriptor are closed before results are appended and before any rmdir.
    listing.reset();

    // Sorted by byte order, so entry order does not depend on the file system.
    std::sort(files.begin(), files.end());
    for (const std::string& file : files)
        AppendPath(*fsd_dateien, file);
    std::sort(subdirectories.begin(), subdirectories.end());
    for (const std::string& subdirectory : subdirectories) {
        AppendPath(*fsd_verzeichnisse, subdirectory);
        // Whether AppendPath added a row or reused a blank one, the path sits in the last row.
        const auto newRow = static_cast<size_t>(fsd_verzeichnisse->rowcount() - 1);
        // Growing both vectors with defaults keeps them one-to-one with the grid's rows before the
        // parent is set.
        fparentRow.resize(newRow + 1, -1);
        fidentity.resize(newRow + 1);
        fparentRow[newRow] = row;
    }

    // Removal needs an empty, fully read listing and the caller's request; this applies to the
    // start directory as well.
    if (entryCount == 0 && leereverzentfernen && listingComplete) {
        SetStatus(tr_("entferne leeres Verzeichnis"));
        if (::rmdir(openPath.c_str()) != 0)
            AddLog(Format(tr_("Fehler beim Entfernen von Verzeichnis \"%s\""), {dir}));
        SetStatus("- -");
    }
}
