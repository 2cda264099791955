#pragma once

#include "dyngrid_unit.h"
#include "result_unit.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// The directory scanner: walks a directory tree breadth-first and collects the paths of all
// sub-directories and of all files whose extension is in a filter. Its progress window (texts,
// spinner, hints, abort button) is the listener below; the desktop program implements it with a
// window, the command line and tests with the null listener or their own.
//
// What is not collected:
// * symbolic links of every kind, like reparse points on Windows: a link to a directory is
//   neither followed nor listed, and a link to a file is not listed either. Collecting it would
//   list a file twice (under its own name and the link's), and a tag writer replacing the file
//   by rename would replace the link instead of the file it points to;
// * FIFOs, sockets and device nodes (opening one of them can block or has side effects);
// * a directory that is one of its own ancestors (same device and inode; a bind mount of a
//   directory above it would otherwise make the walk repeat itself down to the path length
//   limit);
// * sub-directories that match an excluded entry (see ResolveExcludedDirectoryNames).
// Hidden entries (names starting with ".") are collected. The entries of one directory are
// listed sorted by name (bytewise). Every entry but "." and ".." counts when deciding whether a
// directory is empty, also the skipped ones.
//
// File names are bytes: a name that is not UTF-8 is listed, compared and reported as it is.

// The scanner window, seen from the scanner. Calls arrive on the thread that runs Leseverzeichnis.
class iSubdirectoryListener {
public:
    virtual ~iSubdirectoryListener() = default;
    // The window appears (non-modal) at the start of a walk, and closes at its end unless there
    // are hints for the user to read.
    virtual void ShowWindow() = 0;
    virtual void CloseWindow() = 0;
    virtual void SetCaption(const std::string& text) = 0;
    // Label "aktuellesverzeichnis": the directory being read.
    virtual void SetCurrentDirectory(const std::string& text) = 0;
    // Label "statuslabel"; only called when the text changes.
    virtual void SetStatusText(const std::string& text) = 0;
    // Label "p_status": the spinner.
    virtual void SetSpinner(const std::string& text) = 0;
    // The button "abbrechen", which becomes "schließen" when hints stay on screen.
    virtual void SetButtonText(const std::string& text) = 0;
    // The hint memo.
    virtual void ClearLog() = 0;
    virtual void AddLogLine(const std::string& line) = 0;
    // The user interface may handle pending events now (at least every 0.432 s during a long
    // directory and every 4 directories); this is where an abort button gets noticed.
    virtual void ProcessMessages() = 0;
};

// A listener that shows nothing; the hints stay readable through Tsubdirectory::Log().
class TSubdirectoryNullListener : public iSubdirectoryListener {
public:
    void ShowWindow() override {}
    void CloseWindow() override {}
    void SetCaption(const std::string&) override {}
    void SetCurrentDirectory(const std::string&) override {}
    void SetStatusText(const std::string&) override {}
    void SetSpinner(const std::string&) override {}
    void SetButtonText(const std::string&) override {}
    void ClearLog() override {}
    void AddLogLine(const std::string&) override {}
    void ProcessMessages() override {}
};

// The excluded entries: the system's own directories, then 17 names.
//
// The system's directories are full paths, resolved once when the scanner is created. They stand
// for the directory variables a Windows system excludes (%ALLUSERSPROFILE%, %APPDATA%,
// %PROGRAMDATA%, %PROGRAMFILES%, %PROGRAMFILES(x86)%, %PROGRAMW6432%, %SYSTEMROOT%, %WINDIR%):
//   /var/lib                              program data of all users (ALLUSERSPROFILE, PROGRAMDATA)
//   $XDG_DATA_HOME, else ~/.local/share   the user's program data (APPDATA)
//   /usr, /opt                            installed programs (the three PROGRAMFILES variables)
//   /proc, /sys, /dev, /run               the system's own trees (SYSTEMROOT, WINDIR)
//   $TMPDIR, else /tmp                    the temporary directory
// A sub-directory is skipped when its full path equals one of them. (Windows compares them by
// name after cutting off the drive, C:\Windows -> "Windows"; here that would skip every directory
// named "tmp" or "dev", also a user's ~/Music/tmp.) A path that cannot be determined is left out.
//
// The names ("System Volume Information", "$Recycle.Bin", "Windows", "Program Files", ...) are
// compared with a sub-directory's name ignoring ASCII case, wherever it is in the tree.
std::vector<std::string> ResolveExcludedDirectoryNames();

class Tsubdirectory {
public:
    // listener may be nullptr (nothing shown). excludedDirectoryNames: entries with a "/" are full
    // paths, the others names; the default is ResolveExcludedDirectoryNames().
    explicit Tsubdirectory(iSubdirectoryListener* listener = nullptr);
    Tsubdirectory(iSubdirectoryListener* listener, std::vector<std::string> excludedDirectoryNames);
    ~Tsubdirectory();
    Tsubdirectory(const Tsubdirectory&) = delete;
    Tsubdirectory& operator=(const Tsubdirectory&) = delete;

    // Clears both lists, then reads verz (with sub-directories when unterverz is set) into them:
    // sd_verzeichnisse gets verz with a trailing "/" in row 0 and every sub-directory found
    // (without trailing "/"), in breadth-first order; sd_dateien every file whose extension is in
    // scanextfilter (".MP3,.WAV," form; empty takes every file). leereverzentfernen removes
    // directories that turn out to be empty; debugaktiv reports skipped excluded names as hints.
    // The result, for the caller to show: a warning when verz is no directory, an information
    // when hints were logged (the window stays open for them), else empty.
    TResult Leseverzeichnis(const std::string& verz, const std::string& scanextfilter,
                            bool unterverz, bool leereverzentfernen, bool debugaktiv);
    // Empties both lists (one empty row each).
    void clear();
    // Ends a running walk after the current entry (the window was closed). Any thread.
    void Abort();
    bool AbortRequested() const { return fabort.load(); }

    TdynGrid& sd_verzeichnisse() { return *fsd_verzeichnisse; }
    TdynGrid& sd_dateien() { return *fsd_dateien; }
    // The hints of the last walk, as the memo shows them.
    const std::vector<std::string>& Log() const { return flog; }
    const std::vector<std::string>& ExcludedDirectoryNames() const { return fexcluded; }

    // Lets the release of run results (Speicherfreigabe) clear this scanner's lists; undone when
    // the scanner is destroyed.
    void RegisterClearHook();

private:
    // Reads the directory of row `row` of sd_verzeichnisse.
    void ScanDirectory(int32_t row, const std::string& directory, const std::string& filter,
                       bool unterverz, bool leereverzentfernen, bool debugaktiv);
    bool IsExcluded(const std::string& name, const std::string& fullPath) const;
    int32_t ParentRow(int32_t row) const;
    void AddLog(const std::string& line);
    void SetStatus(const std::string& text);
    void Spin();

    iSubdirectoryListener* flistener;
    std::unique_ptr<TdynGrid> fsd_verzeichnisse;
    std::unique_ptr<TdynGrid> fsd_dateien;
    std::vector<std::string> fexcluded;
    std::vector<std::string> flog;
    std::atomic<bool> fabort{false};
    bool fhookRegistered = false;
    std::string fstatusText;
    std::chrono::steady_clock::time_point flastSpin;
    int fspinIndex = 0;
    // Per row of sd_verzeichnisse: the row it was found in (-1 for the start) and, once read, its
    // device and inode.
    using TDirectoryIdentity = std::pair<uint64_t, uint64_t>;
    std::vector<int32_t> fparentRow;
    std::vector<TDirectoryIdentity> fidentity;
};
