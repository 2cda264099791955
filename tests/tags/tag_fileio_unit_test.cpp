/*
 * Tests the file helpers that a tag save relies on: FIO_createtmpfilename names a temporary file
 * beside the real one, FIO_createtmpfilestream creates it only if it does not exist yet,
 * FIO_copyfiledata copies a byte range into it with progress reports, and FIO_movefile puts it in
 * the original's place while keeping the permission bits and any symbolic link. TTagFileSave ties
 * these steps together and must leave only the original in the folder. The rest covers error
 * texts, container detection by signature, keeping or deleting temporary files, covers read from
 * files into TAdvancedDatahandler, and the display texts for tag types and sizes.
 */
#include "tag_advanced_datahandler_unit.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Each byte is seed + 7 * index + index / 251, cut to eight bits, so different seeds give
// different contents and a test can tell whose bytes ended up in a file; with seed 9, index 40
// gives 289, stored as 33.
std::vector<std::uint8_t> PatternBytes(std::size_t count, std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t index = 0; index < count; ++index)
        bytes[index] = static_cast<std::uint8_t>(seed + index * 7 + index / 251);
    return bytes;
}

// Sorted, so the comparison with a fixed list does not depend on the order in which the directory
// is listed.
std::vector<std::string> DirectoryNames(const std::filesystem::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// One call of the progress callback with its three arguments; the defaulted == lets EXPECT_EQ
// compare whole lists of reports.
struct TProgressReport {
    std::int64_t ges;
    std::int64_t done;
    std::string inf;
    bool operator==(const TProgressReport&) const = default;
};

// The error text of an operation that must raise ETagFileError.
template <typename Operation> std::string RaisedText(Operation operation) {
    // Only ETagFileError is caught, so any other exception still fails the test, and an operation
    // that raises nothing yields a text that no expected error matches.
    try {
        operation();
    } catch (const ETagFileError& failure) {
        return failure.what();
    }
    return "(nothing raised)";
}

} // namespace

TEST(FIO_createtmpfilename, BesideTheFileAndNeverRepeated) {
    TTempDir dir;
    const std::string source = (dir / "song.mp3").string();
    const std::string name = FIO_createtmpfilename(source);
    // Each regex metacharacter in the folder path gets a backslash in front; the rest of the name
    // must be 17 digits, three dash-separated numbers and .tmp in place of the extension.
    EXPECT_TRUE(std::regex_match(
        name, std::regex(std::regex_replace((dir / "song.").string(),
                                            std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                         R"(\d{17}-\d+-\d+-\d+\.tmp)")))
        << name;

    // Many names within one millisecond, from two threads and for two files that share their
    // stem: all different.
    std::vector<std::string> first;
    std::vector<std::string> second;
    // Both threads run at once, and song.flac shares the stem song with song.mp3, so 4000 distinct
    // names mean no name came up twice within a thread, across the threads or across the two
    // files.
    std::thread other([&] {
        for (int index = 0; index < 2000; ++index)
            second.push_back(FIO_createtmpfilename((dir / "song.flac").string()));
    });
    for (int index = 0; index < 2000; ++index)
        first.push_back(FIO_createtmpfilename(source));
    other.join();
    std::set<std::string> unique(first.begin(), first.end());
    unique.insert(second.begin(), second.end());
    EXPECT_EQ(unique.size(), 4000u);

    // A name at the limit of the file system still gets a temporary name it can create.
    const std::string longStem(120, 'x');
    // The file name is 187 bytes, since ä takes two bytes in UTF-8; the temporary name may be
    // shortened to fit 255 bytes but must keep the 120-character stem at its start, and creating
    // the file shows that the system accepts it.
    const std::string longName = (dir / (longStem + std::string(60, 'a') + "ä" + "b.mp3")).string();
    const std::string longTemporary = FIO_createtmpfilename(longName);
    EXPECT_LE(std::filesystem::path(longTemporary).filename().string().size(), 255u);
    EXPECT_EQ(std::filesystem::path(longTemporary).filename().string().rfind(longStem, 0), 0u);
    FIO_createtmpfilestream(longTemporary).Close();
    // 160 + 2 + 89 + 4 bytes make exactly 255, and the temporary name derived from it must still
    // be creatable.
    const std::string longest =
        (dir / (std::string(160, 'y') + "ä" + std::string(89, 'z') + ".mp3")).string();
    ASSERT_EQ(std::filesystem::path(longest).filename().string().size(), 255u);
    FIO_createtmpfilestream(FIO_createtmpfilename(longest)).Close();

    // A symbolic link is followed: the temporary file lies beside the real file.
    std::filesystem::create_directory(dir / "real");
    WriteFileBytes(dir / "real" / "track.mp3", PatternBytes(10, 1));
    std::filesystem::create_symlink(dir / "real" / "track.mp3", dir / "link.mp3");
    const std::filesystem::path linked = FIO_createtmpfilename((dir / "link.mp3").string());
    // canonical also resolves any link in the temporary folder's own path, so the parent is
    // compared with the fully resolved real folder.
    EXPECT_EQ(linked.parent_path(), std::filesystem::canonical(dir / "real"));
    EXPECT_EQ(linked.filename().string().rfind("track.", 0), 0u) << linked;
}

TEST(FIO_createtmpfilestream, NeverOpensAnExistingFile) {
    TTempDir dir;
    // A file already has a temporary-looking name: creating a stream on it must raise "File
    // exists" and leave its 100 bytes as they were.
    const std::string name = (dir / "song.20150307140509123.tmp").string();
    WriteFileBytes(name, PatternBytes(100, 3));
    EXPECT_EQ(RaisedText([&] { FIO_createtmpfilestream(name); }), "File exists");
    EXPECT_EQ(ReadFileBytes(name), PatternBytes(100, 3));

    const std::string fresh = FIO_createtmpfilename((dir / "song.mp3").string());
    TFileStream stream = FIO_createtmpfilestream(fresh);
    stream.WriteBuffer(PatternBytes(5, 0));
    stream.Close();
    EXPECT_EQ(ReadFileBytes(fresh), PatternBytes(5, 0));
}

TEST(FIO_copyfiledata, CopiesTheRangeAndReportsProgress) {
    struct Case {
        const char* what;
        std::int64_t offsetR;
        std::int64_t lenR;
        std::size_t bufferSize;
        std::vector<TProgressReport> reports;
    };
    const std::size_t fileSize = 100;
    // When copying to the end, ges is the file size and done starts at the offset; with a length,
    // ges is that length and done starts at 0. After the first {0, 0}, one report comes before
    // each buffer-sized chunk: from offset 10 with a 40-byte buffer the 90 bytes go as 40, 40 and
    // 10, reported at 10, 50 and 90.
    const Case cases[] = {
        {"whole file, one chunk", 0, 0, 1000, {{0, 0, "x"}, {100, 0, "x"}}},
        {"to the end from an offset: done starts at the offset",
         30,
         -1,
         1000,
         {{0, 0, "x"}, {100, 30, "x"}}},
        {"to the end in chunks",
         10,
         0,
         40,
         {{0, 0, "x"}, {100, 10, "x"}, {100, 50, "x"}, {100, 90, "x"}}},
        {"a length in chunks",
         5,
         90,
         40,
         {{0, 0, "x"}, {90, 0, "x"}, {90, 40, "x"}, {90, 80, "x"}}},
        {"offset at the end: nothing to copy", 100, 0, 40, {{0, 0, "x"}}},
    };
    const std::vector<std::uint8_t> content = PatternBytes(fileSize, 9);
    // Same file system (the system copies) and tmpfs to disk (the copy goes through the buffer).
    std::vector<std::filesystem::path> sourceDirectories;
    TTempDir dir;
    sourceDirectories.push_back(dir.path());
    std::filesystem::path sharedMemory = "/dev/shm";
    std::string shmDir;
    if (std::filesystem::is_directory(sharedMemory)) {
        // The process id in the folder name keeps runs apart; the folder is removed after the
        // loop.
        shmDir = sharedMemory / ("verocantine-fio-" + std::to_string(::getpid()));
        std::filesystem::create_directory(shmDir);
        sourceDirectories.push_back(shmDir);
    }
    for (const std::filesystem::path& sourceDirectory : sourceDirectories) {
        const std::filesystem::path sourceName = sourceDirectory / "source.bin";
        WriteFileBytes(sourceName, content);
        for (const Case& test : cases) {
            const std::string targetName = (dir / "target.bin").string();
            std::filesystem::remove(targetName);
            TFileStream source = TFileStream::OpenRead(sourceName);
            TFileStream target = TFileStream::CreateExclusive(targetName);
            // Two bytes already in the target check that the copy appends at the target's position
            // and does not write from its start.
            const std::vector<std::uint8_t> header = {0xAA, 0xBB};
            target.WriteBuffer(header);
            std::vector<TProgressReport> reports;
            std::vector<std::uint8_t> buffer(test.bufferSize);
            ASSERT_TRUE(FIO_copyfiledata(
                source, target, "x",
                [&](std::int64_t ges, std::int64_t done, const std::string& inf) {
                    reports.push_back({ges, done, inf});
                },
                test.offsetR, test.lenR, buffer))
                << test.what;
            target.Close();
            EXPECT_EQ(reports, test.reports) << test.what << " from " << sourceDirectory;
            std::vector<std::uint8_t> expected = header;
            // A lenR above 0 ends the range at offset plus length; 0 and -1 both copy to the file
            // size.
            const std::int64_t end = test.lenR > 0 ? test.offsetR + test.lenR : fileSize;
            expected.insert(expected.end(), content.begin() + test.offsetR, content.begin() + end);
            EXPECT_EQ(ReadFileBytes(targetName), expected)
                << test.what << " from " << sourceDirectory;
        }
        // A range beyond the end is an error, never a short copy taken for the whole.
        const std::string targetName = (dir / "short.bin").string();
        std::filesystem::remove(targetName);
        TFileStream source = TFileStream::OpenRead(sourceName);
        TFileStream target = TFileStream::CreateExclusive(targetName);
        std::vector<std::uint8_t> buffer(40);
        // Offset 50 plus length 60 reaches byte 110 of a 100-byte file, so the read falls 10 bytes
        // short.
        EXPECT_EQ(RaisedText([&] {
                      FIO_copyfiledata(source, target, "x", PcbTagUserProcess{}, 50, 60, buffer);
                  }),
                  "Stream read error");
    }
    if (!shmDir.empty())
        std::filesystem::remove_all(shmDir);
}

TEST(FIO_movefile, ReplacesAndKeepsPermissionBits) {
    TTempDir dir;
    // 02750 adds the setgid bit, so special bits must survive the move as well as the read, write
    // and execute bits.
    for (const auto mode : {std::filesystem::perms(0640), std::filesystem::perms(0755),
                            std::filesystem::perms(0444), std::filesystem::perms(02750)}) {
        // Only root may replace a file it may not write; ordinary users are refused (the fault
        // tests show that).
        if (::geteuid() != 0 &&
            (mode & std::filesystem::perms::owner_write) == std::filesystem::perms::none)
            continue;
        const std::filesystem::path original = dir / "song.mp3";
        WriteFileBytes(original, PatternBytes(50, 1));
        std::filesystem::permissions(original, mode);
        const std::string temporary = FIO_createtmpfilename(original.string());
        TFileStream stream = FIO_createtmpfilestream(temporary);
        stream.WriteBuffer(PatternBytes(60, 2));
        stream.Close();
        ASSERT_TRUE(FIO_movefile(temporary, original.string()));
        EXPECT_EQ(ReadFileBytes(original), PatternBytes(60, 2));
        EXPECT_EQ(std::filesystem::status(original).permissions(), mode);
        // Only song.mp3 remains, so no temporary file is left beside it.
        EXPECT_EQ(DirectoryNames(dir.path()), std::vector<std::string>{"song.mp3"});
        std::filesystem::permissions(original, std::filesystem::perms(0644));
        std::filesystem::remove(original);
    }

    // A symbolic link stays a link; the file it refers to is replaced.
    std::filesystem::create_directory(dir / "real");
    const std::filesystem::path real = dir / "real" / "song.mp3";
    WriteFileBytes(real, PatternBytes(50, 1));
    const std::filesystem::path link = dir / "link.mp3";
    std::filesystem::create_symlink(real, link);
    // The temporary name follows the link into real/, the move replaces real/song.mp3 through the
    // link, and real/ then holds that one file.
    const std::string temporary = FIO_createtmpfilename(link.string());
    TFileStream stream = FIO_createtmpfilestream(temporary);
    stream.WriteBuffer(PatternBytes(70, 4));
    stream.Close();
    ASSERT_TRUE(FIO_movefile(temporary, link.string()));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(ReadFileBytes(real), PatternBytes(70, 4));
    EXPECT_EQ(DirectoryNames(dir / "real"), std::vector<std::string>{"song.mp3"});
}

TEST(FIO_movefile, ErrorTexts) {
    TTempDir dir;
    const std::string existing = (dir / "song.mp3").string();
    WriteFileBytes(existing, PatternBytes(10, 0));
    const std::string missing = (dir / "missing.tmp").string();
    const std::string intoMissingDirectory = (dir / "nodir" / "song.mp3").string();
    const std::string source = (dir / "source.tmp").string();
    WriteFileBytes(source, PatternBytes(10, 1));
    struct Case {
        std::string from;
        std::string to;
        std::string text;
    };
    // Empty names give the general copy/move text, a missing source its own text, and a target in
    // a folder that does not exist a text naming the target and then the source; neither existing
    // file may change in any case.
    const Case cases[] = {
        {"", existing, "Fehler beim Copy/Move"},
        {source, "", "Fehler beim Copy/Move"},
        {missing, existing, "Datei existiert nicht"},
        {source, intoMissingDirectory,
         intoMissingDirectory + " Fehler beim Entfernen/Überschreiben der Datei " + source + " !"},
    };
    for (const Case& test : cases)
        EXPECT_EQ(RaisedText([&] { FIO_movefile(test.from, test.to); }), test.text);
    EXPECT_EQ(ReadFileBytes(existing), PatternBytes(10, 0));
    EXPECT_EQ(ReadFileBytes(source), PatternBytes(10, 1));
}

// The containers an ID3v2 tag must not be put in front of; real files of the common ones are
// refused in the fault tests. Anything that is not clearly such a container counts as MPEG audio.
TEST(FIO_containername, SignaturesAtTheOffset) {
    using namespace std::string_view_literals;
    TTempDir dir;
    const std::string file = (dir / "song.mp3").string();
    // Four junk bytes come first and the offset passed is 4, so each signature is looked for at
    // that offset and not at the start of the file.
    const std::vector<std::uint8_t> junk = {0xFF, 0xFB, 0x90, 0x64};
    const auto with = [&](std::string_view head) {
        std::vector<std::uint8_t> bytes = junk;
        bytes.insert(bytes.end(), head.begin(), head.end());
        return bytes;
    };
    // RIFX is reported as RIFF. The MP4 literal is split so that the f after \x08 is not read as
    // another hex digit, and that box stops one byte short of a full type. A second ID3v2 tag,
    // MPEG audio, junk and an empty rest all give an empty name.
    const std::tuple<const char*, std::vector<std::uint8_t>, std::string> cases[] = {
        {"big-endian RIFF", with("RIFX\x10\0\0\0WAVE"sv), "RIFF"},
        {"RF64", with("RF64\xFF\xFF\xFF\xFFWAVE"sv), "RF64"},
        {"MIDI", with("MThd\0\0\0\x06"sv), "MIDI"},
        {"WavPack", with("wvpk\x20\0\0\0"sv), "WavPack"},
        {"Monkey's Audio", with("MAC \x96\x0f"sv), "Monkey's Audio"},
        {"Core Audio", with("caff\0\x01"sv), "CAF"},
        {"Sun audio", with(".snd\0\0\0\x18"sv), "AU"},
        {"MP4 box of 7 bytes only",
         with("\0\0\0\x08"
              "fty"sv),
         ""},
        {"a second ID3v2 tag", with("ID3\x03\0\0\0\0\0\0"sv), ""},
        {"MPEG audio", with("\xFF\xFB\x90\x64\0\0"sv), ""},
        {"junk before MPEG audio", with("junk\xFF\xFB\x90\x64"sv), ""},
        {"nothing behind the offset", junk, ""},
    };
    for (const auto& [what, bytes, name] : cases) {
        WriteFileBytes(file, bytes);
        TFileStream stream = TFileStream::OpenRead(file);
        EXPECT_EQ(FIO_containername(stream, std::ssize(junk)), name) << what;
    }
}

// While the original exists, the temporary copy is deleted; once the original is gone, the
// temporary file holds the only copy of the data and is kept.
TEST(FIO_deletetmpfile, KeepsTheOnlyCopy) {
    TTempDir dir;
    const std::string original = (dir / "song.mp3").string();
    const std::string temporary = (dir / "song.1.tmp").string();
    WriteFileBytes(original, PatternBytes(10, 0));
    WriteFileBytes(temporary, PatternBytes(10, 1));
    FIO_deletetmpfile(temporary, original);
    EXPECT_FALSE(std::filesystem::exists(temporary));

    std::filesystem::remove(original);
    WriteFileBytes(temporary, PatternBytes(10, 1));
    FIO_deletetmpfile(temporary, original);
    EXPECT_TRUE(std::filesystem::exists(temporary));
}

// Whatever a writer does inside the save, the folder ends with the original alone: replaced
// when the writer replaced it, otherwise as it was.
TEST(TTagFileSave, LeavesNoTemporaryFileBehind) {
    const std::vector<std::uint8_t> original = PatternBytes(600, 3);
    const std::vector<std::uint8_t> written = PatternBytes(700, 9);
    const std::vector<std::uint8_t> foreign = PatternBytes(650, 4);
    // Each writer does one thing a tag writer can do inside a save: write and replace, do nothing,
    // throw after a partial write with its stream still open, or replace after another program
    // changed the original. Only the first leaves the written bytes; the last raises and keeps the
    // other program's bytes.
    struct Case {
        const char* what;
        std::function<void(TTagFileSave&)> writer;
        bool raises;
        std::vector<std::uint8_t> after;
    };
    const auto writeAll = [&](TTagFileSave& save) {
        TFileStream temporary = save.CreateTemporary();
        temporary.WriteBuffer(written);
        temporary.Close();
    };
    const std::vector<Case> cases = {
        {"written and replaced",
         [&](TTagFileSave& save) {
             writeAll(save);
             save.Replace();
         },
         false, written},
        {"nothing to change", [](TTagFileSave&) {}, false, original},
        {"writer fails after writing part",
         [&](TTagFileSave& save) {
             TFileStream temporary = save.CreateTemporary();
             temporary.WriteBuffer(PatternBytes(100, 9));
             throw ETagFileError("disk full");
         },
         true, original},
        {"file changed by another program before the rename",
         [&](TTagFileSave& save) {
             writeAll(save);
             WriteFileBytes(save.FileName(), foreign);
             save.Replace();
         },
         true, foreign},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TTempDir dir;
        const std::string file = (dir / "song.mp3").string();
        WriteFileBytes(file, original);
        bool raised = false;
        // save lives inside the try, so the folder is listed only after save is gone, whether or
        // not something was raised.
        try {
            TTagFileSave save(file, std::nullopt, TTagWriter::Advanced);
            c.writer(save);
            // Replacement has a value exactly when the written bytes ended up in the file.
            EXPECT_EQ(save.Replacement().has_value(), c.after == written);
        } catch (const ETagFileError&) {
            raised = true;
        }
        EXPECT_EQ(raised, c.raises);
        EXPECT_EQ(ReadFileBytes(file), c.after);
        EXPECT_EQ(DirectoryNames(dir.path()), std::vector<std::string>{"song.mp3"});
    }
}

TEST(TAdvancedDatahandler, CoversFromFiles) {
    TTempDir dir;
    // A 2 x 1 PNG (RGB: red, blue), a JPEG and a GIF header; the names do not say what they hold.
    const std::vector<std::uint8_t> png = {
        0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48,
        0x44, 0x52, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00,
        0x00, 0x7B, 0x40, 0xE8, 0xDD, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x44, 0x41, 0x54, 0x78,
        0x9C, 0x63, 0xF8, 0xCF, 0x00, 0x04, 0xFF, 0x01, 0x07, 0x00, 0x01, 0xFF, 0xE2, 0x23,
        0x9E, 0x59, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
    const std::vector<std::uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xC0, 0,    11, 8,    0,   1,
                                            0,    2,    1,    1,    0x11, 0,  0xFF, 0xD9};
    const std::vector<std::uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 2, 0, 1, 0, 0, 0, 0, 0x3B};
    struct Case {
        const char* name;
        const std::vector<std::uint8_t>& bytes;
        std::uint8_t type;
        const char* mime;
        const char* typeText;
    };
    // The MIME type follows the bytes, not the file name: front.JPG holding PNG bytes gives
    // image/png, and a name without an extension is read as well. The type text follows the type
    // number, and 21 gets the same Other as 0.
    const Case cases[] = {
        {"front.png", png, 3, "image/png", "Cover (front)"},
        {"front.JPG", png, 4, "image/png", "Cover (back)"},
        {"front", png, 20, "image/png", "Publisher/Studio logotype"},
        {"pic.dat", jpeg, 0, "image/jpeg", "Other"},
        {"front.gif", gif, 21, "image/gif", "Other"},
    };
    TAdvancedDatahandler handler;
    for (const Case& test : cases) {
        WriteFileBytes(dir / test.name, test.bytes);
        ASSERT_TRUE(handler.SetCoverFromFile((dir / test.name).string(), test.type)) << test.name;
        const RCover& cover = handler.fCovers.back();
        EXPECT_EQ(cover.CoverType, test.type) << test.name;
        EXPECT_EQ(cover.CoverMime, test.mime) << test.name;
        EXPECT_EQ(cover.CoverTypeText, test.typeText) << test.name;
        EXPECT_EQ(cover.CoverStream, test.bytes) << test.name;
        EXPECT_EQ(handler.fError, "") << test.name;
    }
    // Each stored cover gives a picture whose MIME type and size are read from its bytes; an index
    // outside the list, a cover with no bytes and one with only seven bytes give no picture.
    for (std::int32_t index = 0; index < std::ssize(cases); ++index) {
        const std::unique_ptr<TCoverPicture> picture = handler.GetNewCoverInstance(index);
        ASSERT_TRUE(picture) << cases[index].name;
        EXPECT_EQ(picture->mime, cases[index].mime);
        EXPECT_EQ(picture->width, 2);
        EXPECT_EQ(picture->height, 1);
    }
    EXPECT_EQ(handler.GetNewCoverInstance(0)->depth, 24);
    EXPECT_FALSE(handler.GetNewCoverInstance(-1));
    EXPECT_FALSE(handler.GetNewCoverInstance(static_cast<std::int32_t>(std::size(cases))));
    handler.fCovers.push_back(RCover{});
    EXPECT_FALSE(handler.GetNewCoverInstance(static_cast<std::int32_t>(std::size(cases))));
    handler.fCovers.back().CoverStream = {0x89, 'P', 'N', 'G', 1, 2, 3};
    EXPECT_FALSE(handler.GetNewCoverInstance(static_cast<std::int32_t>(std::size(cases))));
    // Removing the added entry brings the list back to one cover per case for the counts checked
    // below.
    handler.fCovers.pop_back();

    // What is empty or no picture is refused with the reason, and no cover is added.
    const std::string empty = (dir / "empty.png").string();
    const std::string text = (dir / "notes.jpg").string();
    const std::string cut = (dir / "cut.png").string();
    WriteFileBytes(empty, {});
    WriteFileText(text, "Cover: see booklet\n");
    WriteFileBytes(cut, std::vector<std::uint8_t>(png.begin(), png.begin() + 28));
    // An empty file, a text file and a PNG cut after 28 bytes are each refused with false and a
    // reason in fError, and the cover list keeps its size.
    const std::pair<std::string, std::string> refusals[] = {
        {empty, empty + " ist leer"},
        {text, text + " ist kein Bild (JPEG, PNG, BMP oder GIF)"},
        {cut, cut + " ist kein Bild (JPEG, PNG, BMP oder GIF)"},
    };
    for (const auto& [file, error] : refusals) {
        EXPECT_FALSE(handler.SetCoverFromFile(file, 3)) << file;
        EXPECT_EQ(handler.fError, error);
        EXPECT_EQ(handler.fCovers.size(), std::size(cases));
    }

    // A file that cannot be opened is not refused with false; it raises ETagFileError with the
    // system's text.
    EXPECT_EQ(RaisedText([&] { handler.SetCoverFromFile((dir / "missing.jpg").string(), 3); }),
              "No such file or directory");
    EXPECT_EQ(handler.fCovers.size(), std::size(cases));
    handler.ClearCovers();
    EXPECT_TRUE(handler.fCovers.empty());
}

TEST(TagTypeText, DisplayNames) {
    // Sizes up to 1024 are shown in bytes, sizes up to 1048576 in kB, and anything larger in MB,
    // with two decimals and the separator passed in: 1280 / 1024 gives 1,25 kB, and 3670016 /
    // 1048576 gives 3,50 MB. Version 0 adds no .n, size 0 adds no parenthesis, and tt_unsupported
    // is just "-".
    const std::tuple<RTagtyp, int, std::int64_t, std::string> cases[] = {
        {tt_unsupported, 3, 1000, "-"},
        {tt_id3v2, 3, 1280, "ID3v2.3 (1,25 kB)"},
        {tt_id3v1, 1, 128, "ID3v1.1 (128 Bytes)"},
        {tt_id3v2, 4, 1024, "ID3v2.4 (1024 Bytes)"},
        {tt_id3v2, 4, 1025, "ID3v2.4 (1,00 kB)"},
        {tt_vorbis, 0, 1048576, "Vorbis (1024,00 kB)"},
        {tt_flac, 0, 1048577, "Flac (1,00 MB)"},
        {tt_wma, 0, 0, "WMA"},
        {tt_midi, 1, 0, "MIDI.1"},
        {tt_wav, 0, 3 * 1048576 + 524288, "WAV (3,50 MB)"},
    };
    for (const auto& [tagtyp, version, size, expected] : cases)
        EXPECT_EQ(TagTypeText(tagtyp, version, size, ','), expected);
    EXPECT_EQ(TagTypeText(tt_id3v2, 3, 1280, '.'), "ID3v2.3 (1.25 kB)");
    EXPECT_STREQ(TagTypeName(tt_wav), "tt_wav");
    EXPECT_EQ(CoverTypeDescription(17), "A bright coloured fish");
    EXPECT_EQ(CoverTypeDescription(21), "Other");
    // The length 10 is given because the literal holds a NUL; blanks, line ends, the NUL and the
    // \x01 at either end are trimmed, while the inner space stays.
    EXPECT_EQ(TrimTagText(std::string_view(" \t\r\n\0x y\x01 ", 10)), "x y");
}
