/*
 * Implements the shared test helpers. It provides a temporary directory removed with its contents,
 * and a message box that answers from a queue and records each box. It also has whole-file reads
 * and writes that throw on failure, and shell commands run through popen with single-quote
 * quoting. The commands are used to look for programs, run Python under kMutagenPython and build
 * MP3 data with sox and lame.
 */
#include "test_support.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>

namespace fs = std::filesystem;

TTempDir::TTempDir() {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp fills in the X's in place, so the pattern goes into
    // a writable, zero-terminated buffer.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/verocantine-test-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data()))
        throw std::runtime_error("mkdtemp failed for " + pattern);
    dir = buffer.data();
}

TTempDir::~TTempDir() {
    // Errors are ignored, so the destructor never throws, even for a half-removed directory.
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

TScriptedMessageBox::TScriptedMessageBox() {
    SetMessageBox(this);
}
TScriptedMessageBox::~TScriptedMessageBox() {
    SetMessageBox(nullptr);
}

void TScriptedMessageBox::Answer(TMsgAnswer answer) {
    std::lock_guard guard(lock);
    answers.push_back(answer);
}

// Every box is recorded, whether answered from the queue or not. Queued answers are used first in,
// first out, and an empty queue falls back to DefaultAnswer for the buttons. The lock guards queue
// and record against concurrent calls.
TMsgAnswer TScriptedMessageBox::Show(TMsgKind kind, TMsgButtons buttons, const std::string& text) {
    std::lock_guard guard(lock);
    boxes.push_back({kind, buttons, text});
    if (answers.empty())
        return DefaultAnswer(buttons);
    TMsgAnswer answer = answers.front();
    answers.pop_front();
    return answer;
}

// Returns a copy made under the lock, so reading it does not race with later boxes.
std::vector<TScriptedMessageBox::Shown> TScriptedMessageBox::shown() const {
    std::lock_guard guard(lock);
    return boxes;
}

std::vector<uint8_t> ReadFileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFileBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // One check after the write catches both a failed open and a failed write.
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

std::string ReadFileText(const fs::path& path) {
    std::vector<uint8_t> bytes = ReadFileBytes(path);
    return {bytes.begin(), bytes.end()};
}

void WriteFileText(const fs::path& path, const std::string& text) {
    WriteFileBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

fs::path BinDir() {
    const char* dir = std::getenv("VEROCANTINE_BIN_DIR");
    if (!dir || !*dir)
        throw std::runtime_error("VEROCANTINE_BIN_DIR is not set (run the tests through ctest)");
    return dir;
}

// Collects standard output in 4096-byte chunks until end of file, then pclose waits for the
// command. A failed popen, or an end by signal, gives -1, which no exit status can be.
int RunCommand(const std::string& command, std::string* output) {
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return -1;
    std::array<char, 4096> chunk{};
    std::string collected;
    size_t got = 0;
    while ((got = fread(chunk.data(), 1, chunk.size(), pipe)) > 0)
        collected.append(chunk.data(), got);
    int status = pclose(pipe);
    if (output)
        *output = std::move(collected);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Inside single quotes the shell takes every character literally. A quote in the text becomes '\''
// (close, escaped quote, reopen), so it's turns into 'it'\''s'.
std::string ShellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

bool HaveProgram(const std::string& name) {
    return RunCommand("command -v " + ShellQuote(name) + " >/dev/null 2>&1") == 0;
}

bool HaveMutagen() {
    return RunCommand(std::string(kMutagenPython) + " -c 'import mutagen' 2>/dev/null") == 0;
}

int RunPythonScript(const std::string& script, const std::vector<std::string>& args,
                    std::string* output) {
    std::string command = std::string(kMutagenPython) + " -c " + ShellQuote(script);
    for (const std::string& arg : args)
        command += " " + ShellQuote(arg);
    return RunCommand(command, output);
}

std::vector<uint8_t> RepeatedMusicMp3(std::size_t size) {
    if (!HaveProgram("sox") || !HaveProgram("lame"))
        return {};
    TTempDir dir;
    const std::string wav = (dir / "music.wav").string();
    const std::string mp3 = (dir / "music.mp3").string();
    if (RunCommand("sox -n -r 44100 -c 2 -b 16 " + ShellQuote(wav) +
                   " synth 3 pluck C3 pluck E3 pluck G3 fade q 0.2 3 1 >/dev/null 2>&1") != 0 ||
        RunCommand("lame --quiet -b 256 " + ShellQuote(wav) + " " + ShellQuote(mp3) +
                   " >/dev/null 2>&1") != 0)
        return {};
    const std::vector<uint8_t> once = ReadFileBytes(mp3);
    std::vector<uint8_t> bytes;
    bytes.reserve(size + once.size());
    // Whole copies are appended until size is reached, so the result can exceed size by up to one
    // copy less a byte. An empty encoding stops the loop and gives empty data.
    while (!once.empty() && bytes.size() < size)
        bytes.insert(bytes.end(), once.begin(), once.end());
    return bytes;
}

std::vector<std::string> TemporaryFileNames(const std::filesystem::path& directory) {
    std::vector<std::string> names;
    // Only direct entries are listed, not subdirectories; the iterator throws if the directory
    // cannot be opened.
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        if (entry.path().extension() == ".tmp")
            names.push_back(entry.path().filename().string());
    return names;
}
