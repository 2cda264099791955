#pragma once

#include "messagebox_unit.h"

#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

// A directory under $TMPDIR (or /tmp) that exists for the lifetime of the object.
class TTempDir {
public:
    TTempDir();
    ~TTempDir();
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;
    const std::filesystem::path& path() const { return dir; }
    std::filesystem::path operator/(const std::string& name) const { return dir / name; }

private:
    std::filesystem::path dir;
};

// Answers message boxes from a script and records every box shown. Installs itself for its
// lifetime and restores the default afterwards.
class TScriptedMessageBox : public iMessageBox {
public:
    struct Shown {
        TMsgKind kind;
        TMsgButtons buttons;
        std::string text;
    };
    TScriptedMessageBox();
    ~TScriptedMessageBox() override;
    // Queues the answer for the next box; without a queued answer, the box gets DefaultAnswer.
    void Answer(TMsgAnswer answer);
    TMsgAnswer Show(TMsgKind kind, TMsgButtons buttons, const std::string& text) override;
    std::vector<Shown> shown() const;

private:
    mutable std::mutex lock;
    std::deque<TMsgAnswer> answers;
    std::vector<Shown> boxes;
};

std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path);
void WriteFileBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
std::string ReadFileText(const std::filesystem::path& path);
void WriteFileText(const std::filesystem::path& path, const std::string& text);

// Directory of the built programs (verocantine-cli, verocantine-service, ...).
std::filesystem::path BinDir();

// Runs a command through /bin/sh; returns the exit status and fills output with stdout.
int RunCommand(const std::string& command, std::string* output = nullptr);
// Quotes a text for /bin/sh.
std::string ShellQuote(const std::string& text);
// True when the program is found on PATH (audio encoders of the tests).
bool HaveProgram(const std::string& name);

// Music as users have it, in a size a test of saves needs: a plucked chord made by sox, encoded
// by lame, repeated to at least size bytes (MP3 streams one after the other play as one). Empty
// when sox or lame is missing.
std::vector<uint8_t> RepeatedMusicMp3(std::size_t size);
// The names of the temporary files (".tmp") in the directory, which a save must not leave.
std::vector<std::string> TemporaryFileNames(const std::filesystem::path& directory);

// Debian's python3, whose mutagen package is the independent tag reader and writer the tests
// check ours against (not some other python on PATH).
inline constexpr const char* kMutagenPython = "/usr/bin/python3";
bool HaveMutagen();
// Runs a python script with the arguments through kMutagenPython; returns the exit status and
// fills output with its standard output.
int RunPythonScript(const std::string& script, const std::vector<std::string>& args,
                    std::string* output = nullptr);
