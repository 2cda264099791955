// verocantine-cli identify end to end against the real community service: a library with correct
// tags is contributed, re-encoded copies with wrong and missing tags are identified, accepted and
// read back with an independent reader.
#include "cli_test_support.h"
#include "service_process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>

namespace {

struct TTitle {
    const char* sound; // sox synthesis
    const char* title;
    const char* artist;
    int track;
};
const TTitle kTitles[] = {
    {"synth 25 sine 100:1600 synth 25 square mix 300-900 tremolo 0.3 85 gain -6", "Erster Titel",
     "Die Band", 1},
    {"synth 25 pinknoise tremolo 0.17 70 gain -8", "Zweiter Titel", "Die Band", 2},
    {"synth 25 triangle 2000:150 synth 25 sawtooth mix 80-400 tremolo 0.23 70 gain -6",
     "Dritter Titel", "Grüße & Co", 3},
};

class CliIdentifyTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(service.Start(dir / "service")) << service.Error(); }

    void MakeLibraryAndCopies() {
        std::filesystem::create_directories(dir / "library");
        std::filesystem::create_directories(dir / "copies");
        for (std::size_t i = 0; i < std::size(kTitles); ++i) {
            const std::string name = "t" + std::to_string(i + 1);
            const auto wav = dir / (name + ".wav");
            ASSERT_EQ(RunCommand("sox -n -r 44100 -c 2 -b 16 " + ShellQuote(wav.string()) + " " +
                                 kTitles[i].sound + " 2>&1"),
                      0);
            ASSERT_EQ(RunCommand("lame --quiet -b 128 " + ShellQuote(wav.string()) + " " +
                                 Library(i) + " && lame --quiet -b 192 " +
                                 ShellQuote(wav.string()) + " " + Copy(i)),
                      0);
            ASSERT_EQ(RunCommand(Cli() + " tags " + Library(i) +
                                 " --set Title=" + ShellQuote(kTitles[i].title) +
                                 " --set Artist=" + ShellQuote(kTitles[i].artist) +
                                 " --set Track=" + std::to_string(kTitles[i].track) +
                                 " --set Year=2001 >/dev/null"),
                      0);
        }
        // The user's copies: one with a wrong title, one with a wrong year, one without tags.
        ASSERT_EQ(RunCommand(Cli() + " tags " + Copy(0) + " --set Title=falsch >/dev/null"), 0);
        ASSERT_EQ(RunCommand(Cli() + " tags " + Copy(1) +
                             " --set Title=" + ShellQuote(kTitles[1].title) +
                             " --set Artist=" + ShellQuote(kTitles[1].artist) +
                             " --set Track=2 --set Year=1999 >/dev/null"),
                  0);
    }

    std::string Library(std::size_t i) const {
        return ShellQuote((dir / "library" / ("t" + std::to_string(i + 1) + ".mp3")).string());
    }
    std::string Copy(std::size_t i) const {
        return ShellQuote((dir / "copies" / ("t" + std::to_string(i + 1) + ".mp3")).string());
    }
    // Runs identify with its own data directory; stdout in out, stderr in err. environment:
    // assignments put before the command, e.g. "PATH=...".
    int Identify(const std::string& args, std::string& out, std::string& err,
                 const std::string& environment = "") {
        const auto errFile = dir / "stderr.txt";
        const int status =
            RunCommand(environment + " XDG_DATA_HOME=" + ShellQuote((dir / "home").string()) + " " +
                           Cli() + " identify --service " + ShellQuote(service.BaseURL()) + " " +
                           args + " 2>" + ShellQuote(errFile.string()),
                       &out);
        err = ReadFileText(errFile);
        return status;
    }

    TTempDir dir;
    TServiceProcess service;
};

TEST_F(CliIdentifyTest, ContributedTagsCorrectTheCopiesUntilNothingDiffers) {
    ASSERT_NO_FATAL_FAILURE(MakeLibraryAndCopies());
    std::string out, err;
    ASSERT_EQ(Identify("--json " + ShellQuote((dir / "library").string()), out, err), 0) << err;
    EXPECT_EQ(out, "");
    EXPECT_NE(err.find("3 Dateien: 0 mit neuen Daten, 0 unverändert, 3 neu beigetragen"),
              std::string::npos)
        << err;

    ASSERT_EQ(Identify("--json --threads 2 " + ShellQuote((dir / "copies").string()), out, err), 0)
        << err;
    std::map<std::string, nlohmann::json> entries;
    for (const nlohmann::json& entry : JsonLines(out))
        entries[std::filesystem::path(entry["file"].get<std::string>()).filename()] = entry;
    ASSERT_EQ(entries.size(), 3u) << out;
    for (std::size_t i = 0; i < std::size(kTitles); ++i) {
        const nlohmann::json& entry = entries["t" + std::to_string(i + 1) + ".mp3"];
        SCOPED_TRACE(entry.dump());
        EXPECT_EQ(entry["remote"]["Title"], kTitles[i].title);
        EXPECT_EQ(entry["remote"]["Artist"], kTitles[i].artist);
        EXPECT_EQ(entry["remote"]["Track"], kTitles[i].track);
        EXPECT_EQ(entry["remote"]["Year"], 2001);
        EXPECT_GE(entry["match"].get<int>(), 85);
        EXPECT_EQ(entry["FGUID"].get<std::string>().size(), 30u);
    }
    EXPECT_EQ(entries["t1.mp3"]["local"]["Title"], "falsch");
    EXPECT_EQ(entries["t2.mp3"]["local"]["Year"], 1999);
    EXPECT_EQ(entries["t3.mp3"]["local"]["Title"], "");

    ASSERT_EQ(Identify("--accept-all " + ShellQuote((dir / "copies").string()), out, err), 0)
        << err;
    EXPECT_NE(out.find("* Title   falsch"), std::string::npos) << out;
    EXPECT_NE(out.find("-> geschrieben"), std::string::npos) << out;
    EXPECT_NE(err.find("\nNach dem Übernehmen: 3 geschrieben\n"), std::string::npos) << err;
    for (std::size_t i = 0; i < std::size(kTitles); ++i) {
        std::string tags;
        ASSERT_EQ(
            RunCommand("/usr/bin/python3 -c 'import mutagen,sys; t=mutagen.File(sys.argv[1]).tags;"
                       " print(t[\"TIT2\"], t[\"TPE1\"], t[\"TRCK\"], t[\"TDRC\"], sep=\"|\")' " +
                           Copy(i),
                       &tags),
            0);
        EXPECT_EQ(tags, std::string(kTitles[i].title) + "|" + kTitles[i].artist + "|" +
                            std::to_string(kTitles[i].track) + "|2001\n");
    }

    ASSERT_EQ(Identify("--json " + ShellQuote((dir / "copies").string()), out, err), 0) << err;
    EXPECT_EQ(out, "");
}

// Outside a German locale the whole run speaks English: progress, the lines about single files,
// the table and the summary.
TEST_F(CliIdentifyTest, AnEnglishRunHasNoGermanWord) {
    ASSERT_NO_FATAL_FAILURE(MakeLibraryAndCopies());
    std::string out, err;
    ASSERT_EQ(Identify(ShellQuote((dir / "library").string()), out, err), 0) << err;
    for (const char* locale : {"VEROCANTINE_LANGUAGE= LC_ALL=C",
                               "VEROCANTINE_LANGUAGE= LC_ALL= LC_MESSAGES= LANG=en_GB.UTF-8",
                               "VEROCANTINE_LANGUAGE=en LC_ALL=de_DE.UTF-8"}) {
        SCOPED_TRACE(locale);
        ASSERT_EQ(
            Identify("--accept-all " + ShellQuote((dir / "copies").string()), out, err, locale), 0)
            << err;
        EXPECT_NE(err.find("Processed: "), std::string::npos) << err;
        EXPECT_NE(err.find("3 files: "), std::string::npos) << err;
        EXPECT_NE(out.find("Title recognition: "), std::string::npos) << out;
        for (const char* german : {"Dateien", "Verarbeitet", "Restzeit", "unverändert", "nicht",
                                   "gefunden", "geschrieben", "Titelerkennung", "Bewertung",
                                   "Fehler", "neuen", "beigetragen", "Übernehmen"}) {
            EXPECT_EQ(err.find(german), std::string::npos) << german << "\n" << err;
            EXPECT_EQ(out.find(german), std::string::npos) << german << "\n" << out;
        }
        // Fresh copies with their wrong tags for the next run.
        ASSERT_NO_FATAL_FAILURE(MakeLibraryAndCopies());
    }
}

// Accepting clears the ID3v1 tag of a file that has one (an empty tag stays behind, as deleting it
// in the editor leaves one) and gives none to a file without: copies as lame writes them, one with
// only an ID3v1 tag, one without any tag.
TEST_F(CliIdentifyTest, AcceptClearsAnID3v1TagAndAddsNone) {
    ASSERT_NO_FATAL_FAILURE(MakeLibraryAndCopies());
    std::string out, err;
    ASSERT_EQ(Identify("--json " + ShellQuote((dir / "library").string()), out, err), 0) << err;
    ASSERT_EQ(RunCommand("lame --quiet -b 192 --id3v1-only --tt falsch --ta Andere " +
                         ShellQuote((dir / "t1.wav").string()) + " " + Copy(0)),
              0);
    const auto lastBlock = [this](std::size_t i) {
        const std::vector<uint8_t> bytes =
            ReadFileBytes(dir / "copies" / ("t" + std::to_string(i + 1) + ".mp3"));
        return std::string(bytes.end() - 128, bytes.end());
    };
    ASSERT_EQ(lastBlock(0).substr(0, 9), "TAGfalsch");
    ASSERT_NE(lastBlock(2).substr(0, 3), "TAG"); // lame writes no tag unless asked
    const auto sizeOf = [this](std::size_t i) {
        return std::filesystem::file_size(dir / "copies" / ("t" + std::to_string(i + 1) + ".mp3"));
    };
    const std::uintmax_t untaggedAudio = sizeOf(2);

    ASSERT_EQ(Identify("--accept-all " + ShellQuote((dir / "copies").string()), out, err), 0)
        << err;
    for (const std::size_t i : {std::size_t{0}, std::size_t{2}}) {
        std::string tags;
        ASSERT_EQ(RunCommand("/usr/bin/python3 -c 'import mutagen.id3,sys; "
                             "t=mutagen.id3.ID3(sys.argv[1]); print(t[\"TIT2\"], t[\"TPE1\"], "
                             "sep=\"|\")' " +
                                 Copy(i),
                             &tags),
                  0);
        EXPECT_EQ(tags, std::string(kTitles[i].title) + "|" + kTitles[i].artist + "\n") << i;
    }
    // Cleared: the marker with empty texts (genre none).
    const std::string cleared = lastBlock(0);
    EXPECT_EQ(cleared.substr(0, 3), "TAG");
    EXPECT_EQ(cleared.substr(3, 90), std::string(90, '\0'));
    EXPECT_EQ(static_cast<unsigned char>(cleared.back()), 255);
    // None added: the file ends with its audio as before (the extended tag goes in front).
    EXPECT_NE(lastBlock(2).substr(0, 3), "TAG");
    std::string stillAudio;
    ASSERT_EQ(RunCommand("/usr/bin/python3 -c 'import mutagen.id3,sys; "
                         "print(mutagen.id3.ID3(sys.argv[1]).size)' " +
                             Copy(2),
                         &stillAudio),
              0);
    EXPECT_EQ(sizeOf(2), untaggedAudio + std::stoull(stillAudio));
}

// The contributions of identify are votes of the installation whose configuration it reads: the
// service keeps them under the digest of its user id, not of the address they came from.
TEST_F(CliIdentifyTest, ContributionsAreVotesOfTheConfiguredInstallation) {
    ASSERT_NO_FATAL_FAILURE(MakeLibraryAndCopies());
    std::filesystem::create_directories(dir / "home" / "Verocantine");
    WriteFileText(dir / "home" / "Verocantine" / "Verocantine.ini",
                  "[KONFIG]\nuserid=KQWHDAYBNCXTLEPMVRSGOIJFU\n");
    std::string out, err;
    ASSERT_EQ(Identify("--json " + ShellQuote((dir / "library").string()), out, err), 0) << err;
    std::string voters, expected;
    ASSERT_EQ(RunCommand("sqlite3 " +
                             ShellQuote((dir / "service" / "verocantine-service.sqlite").string()) +
                             " 'SELECT count(*), count(DISTINCT voter), min(voter) FROM voters'",
                         &voters),
              0);
    ASSERT_EQ(RunCommand("/usr/bin/python3 -c 'import hashlib; print(hashlib.sha256("
                         "b\"userid:KQWHDAYBNCXTLEPMVRSGOIJFU\").hexdigest())'",
                         &expected),
              0);
    EXPECT_EQ(voters, "3|1|" + expected);
}

TEST_F(CliIdentifyTest, ConfiguredExternalDecoderFingerprintsOtherFormats) {
    if (!HaveProgram("ffmpeg") || !HaveProgram("flac"))
        GTEST_SKIP() << "ffmpeg or flac is missing";
    const auto wav = dir / "t.wav";
    const auto flacFile = dir / "t.flac";
    const auto m4aFile = dir / "t.m4a";
    ASSERT_EQ(RunCommand("sox -n -r 44100 -c 2 -b 16 " + ShellQuote(wav.string()) + " " +
                         kTitles[0].sound + " 2>&1 && flac --silent -o " +
                         ShellQuote(flacFile.string()) + " " + ShellQuote(wav.string()) +
                         " && ffmpeg -v quiet -i " + ShellQuote(wav.string()) + " -c:a aac " +
                         ShellQuote(m4aFile.string())),
              0);
    std::filesystem::create_directories(dir / "bin");
    const std::string noFFmpeg = "PATH=" + ShellQuote((dir / "bin").string());
    std::string out, err;
    ASSERT_EQ(Identify(ShellQuote(m4aFile.string()), out, err, noFFmpeg), 0) << err;
    EXPECT_NE(err.find("1 Dateien: 0 mit neuen Daten, 0 unverändert, 0 neu beigetragen, 0 nicht "
                       "gefunden, 0 nicht unterstützt, 1 ohne Fingerabdruck"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("> " + m4aFile.string() + " : kein Decoder für dieses Format"),
              std::string::npos)
        << err;
    // A FLAC needs no external decoder.
    ASSERT_EQ(Identify(ShellQuote(flacFile.string()), out, err, noFFmpeg), 0) << err;
    EXPECT_NE(err.find("1 Dateien: 0 mit neuen Daten, 0 unverändert, 1 neu beigetragen"),
              std::string::npos)
        << err;

    // Without decoder settings FFmpeg is found on PATH, as at the desktop program's first start ...
    ASSERT_EQ(Identify(ShellQuote(m4aFile.string()), out, err), 0) << err;
    EXPECT_NE(err.find("1 Dateien: 0 mit neuen Daten, 1 unverändert"), std::string::npos) << err;
    // ... the decoder options choose FFmpeg as for fingerprint ...
    ASSERT_EQ(Identify("--decoder file " + ShellQuote(m4aFile.string()), out, err, noFFmpeg), 0)
        << err;
    EXPECT_NE(err.find("1 Dateien: 0 mit neuen Daten, 1 unverändert"), std::string::npos) << err;

    // ... and so does the configuration: FFmpeg in pipe mode, as the settings dialog's preset
    // writes it ('#' for '"').
    std::filesystem::create_directories(dir / "home" / "Verocantine");
    std::filesystem::create_directories(dir / "home" / "Verocantine");
    WriteFileText(dir / "home" / "Verocantine" / "Verocantine.ini",
                  "[DECODER]\nExtDecoderVerwenden=1\nExtDecoderPipeModus=1\n"
                  "ExtDecoderCMD=#/usr/bin/ffmpeg# -loglevel quiet -i #%i# -f wav -y #%o#\n"
                  "ExtDecoderPipeoutParam=pipe:1\n");
    ASSERT_EQ(Identify(ShellQuote(m4aFile.string()), out, err, noFFmpeg), 0) << err;
    EXPECT_NE(err.find("1 Dateien: 0 mit neuen Daten, 1 unverändert"), std::string::npos) << err;
    // The runs before kept the file's fingerprint; touched, the file is decoded again.
    std::filesystem::last_write_time(m4aFile, std::filesystem::last_write_time(m4aFile) +
                                                  std::chrono::seconds(1));
    ASSERT_EQ(Identify("--decoder acm " + ShellQuote(m4aFile.string()), out, err), 0) << err;
    EXPECT_NE(err.find("1 ohne Fingerabdruck"), std::string::npos) << err;
}

// The tags "tags --set" writes leave the audio: the fingerprint kept for the file follows it, so
// the next run does not decode it, while a file changed by anything else is decoded again.
// Counted by the decoder's invocations: the FFmpeg the run finds on PATH notes each call.
TEST_F(CliIdentifyTest, FilesTaggedByTagsSetAreNotDecodedAgain) {
    if (!HaveProgram("ffmpeg"))
        GTEST_SKIP() << "ffmpeg is missing";
    ASSERT_NO_FATAL_FAILURE(MakeLibraryAndCopies());
    const std::filesystem::path bin = dir / "counting";
    const std::filesystem::path calls = dir / "decoder-calls.txt";
    ASSERT_TRUE(MakeCountingFFmpeg(bin, calls));
    const std::string path = "PATH=" + ShellQuote(bin.string() + ":" + std::getenv("PATH"));
    const std::string home = " XDG_DATA_HOME=" + ShellQuote((dir / "home").string()) + " ";
    const auto decoded = [&] {
        std::size_t lines = 0;
        for (const char c : ReadFileText(calls))
            lines += c == '\n' ? 1 : 0;
        return lines;
    };
    // Every decode goes through the counting FFmpeg: MP3s would otherwise stay on the built-in
    // decoder.
    const std::string library = ShellQuote((dir / "library").string()) + " --decoder pipe";

    std::string out, err;
    ASSERT_EQ(Identify(library, out, err, path), 0) << err;
    ASSERT_EQ(decoded(), std::size(kTitles));

    const std::filesystem::path saved = dir / "library" / "t1.mp3";
    const auto written = std::filesystem::last_write_time(saved);
    ASSERT_EQ(
        RunCommand(path + home + Cli() + " tags " + Library(0) + " --set Year=2002 >/dev/null"), 0);
    ASSERT_NE(std::filesystem::last_write_time(saved), written);
    // Touched by another program: its contents may have changed.
    const std::filesystem::path touched = dir / "library" / "t2.mp3";
    std::filesystem::last_write_time(touched, std::filesystem::last_write_time(touched) +
                                                  std::chrono::seconds(1));

    ASSERT_EQ(Identify(library, out, err, path), 0) << err;
    EXPECT_EQ(decoded(), std::size(kTitles) + 1) << ReadFileText(calls);
    EXPECT_NE(ReadFileText(calls).rfind("t2.mp3"), std::string::npos);
}

TEST_F(CliIdentifyTest, FilesWithoutFingerprintAreCountedAndUsageErrorsRefused) {
    WriteFileText(dir / "lied.mid", "MThd");
    WriteFileText(dir / "bild.png", "no picture");
    std::string out, err;
    ASSERT_EQ(Identify(ShellQuote((dir / "fehlt.mp3").string()) + " " +
                           ShellQuote((dir / "lied.mid").string()) + " " +
                           ShellQuote((dir / "bild.png").string()),
                       out, err),
              0)
        << err;
    EXPECT_EQ(out, "");
    EXPECT_NE(err.find("3 Dateien: 0 mit neuen Daten, 0 unverändert, 0 neu beigetragen, 1 nicht "
                       "gefunden, 1 nicht unterstützt, 1 ohne Fingerabdruck, 0 mit unbrauchbarem "
                       "Fingerabdruck, 0 mit Fehler\n"),
              std::string::npos)
        << err;
    // Each file with its reason, before the summary.
    for (const auto& [file, reason] :
         {std::pair<std::string, std::string>{"fehlt.mp3", "Datei nicht gefunden"},
          {"lied.mid", "Format nicht unterstützt"},
          {"bild.png", "kein Decoder für Bilder eingerichtet"}}) {
        const std::size_t at = err.find("> " + (dir / file).string() + " : " + reason);
        EXPECT_LT(at, err.find("3 Dateien:")) << file << "\n" << err;
    }

    const struct {
        const char* args;
        std::string error; // first line of the standard error
    } usageErrors[] = {
        {"", "at least one PATH is needed"},
        {"--threads 0 x", "--threads needs a number from 1 to 128"},
        {"--threads", "--threads needs a number"},
        {"--bogus x", "unknown option \"--bogus\""},
        {"--service ftp://h/ x", "--service: not an http or https URL without query: \"ftp://h/\""},
    };
    for (const auto& c : usageErrors) {
        EXPECT_EQ(Identify(c.args, out, err), 2) << c.args;
        EXPECT_EQ(err.substr(0, err.find('\n')), "verocantine-cli identify: " + c.error) << c.args;
    }
}

TEST_F(CliIdentifyTest, UnreachableServiceFailsTheRun) {
    service.Stop();
    std::string out, err;
    EXPECT_EQ(Identify(ShellQuote((dir / "lied.mp3").string()), out, err), 1);
    // An absent service is no reason to update the client.
    EXPECT_NE(err.find("the fingerprint cache could not be updated: Der Service ist nicht "
                       "erreichbar"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("Client aktualisieren"), std::string::npos) << err;
}

} // namespace
