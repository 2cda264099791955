#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// An INI file: "[section]" lines, then "key=value" lines. Section and key names are compared
// without regard to case; texts are UTF-8. The file is read once when the object is made; every
// write reaches the file at once (the whole file is written to a new temporary file beside it and
// renamed over it, so a crash leaves either the old or the new file). A file that cannot be read or
// is not text (NUL bytes, over 16 MiB) counts as empty: defaults apply, and the next write replaces
// it.
class TIniFile {
public:
    explicit TIniFile(const std::string& fileName);
    ~TIniFile();
    TIniFile(const TIniFile&) = delete;
    TIniFile& operator=(const TIniFile&) = delete;

    const std::string& FileName() const { return fileName; }

    std::string ReadString(const std::string& section, const std::string& key,
                           const std::string& defaultValue) const;
    // Decimal; a missing, empty or non-numeric value (or one beyond 32 bits) gives the default.
    int32_t ReadInteger(const std::string& section, const std::string& key,
                        int32_t defaultValue) const;
    // True for any value but 0; a missing or empty value gives the default.
    bool ReadBool(const std::string& section, const std::string& key, bool defaultValue) const;

    // Each write saves the file; false (and LastError) when that failed. Line breaks in a value
    // are stored as spaces, so a value can never start a new line of its own.
    bool WriteString(const std::string& section, const std::string& key, const std::string& value);
    bool WriteInteger(const std::string& section, const std::string& key, int32_t value);
    bool WriteBool(const std::string& section, const std::string& key, bool value); // 1 / 0

    bool EraseSection(const std::string& section);

    // Writes after this change the object only; Flush (or the object's end) saves them all in one
    // write of the file: a group of settings costs one safe replacement, not one per value.
    void HoldSaves() { holdSaves = true; }
    // Saves held writes (true when there were none); later writes save at once again.
    bool Flush();
    bool SectionExists(const std::string& section) const;
    bool ValueExists(const std::string& section, const std::string& key) const;
    // Key names of a section in file order.
    std::vector<std::string> ReadSection(const std::string& section) const;

    // The file could be read and parsed when the object was made (false also for a missing file).
    bool Loaded() const { return loaded; }
    const std::string& LastError() const { return lastError; }

private:
    bool Save();

    struct TImpl;
    std::unique_ptr<TImpl> impl;
    std::string fileName;
    bool loaded = false;
    bool holdSaves = false;
    bool unsaved = false;
    std::string lastError;
};

// Writes data to fileName safely: a new temporary file beside it (never reused), fsync, the old
// file's permission bits, rename over the old file, fsync of the directory. A symbolic link is
// followed, so the link stays. False with an error text on failure; the old file is then untouched.
bool WriteFileSafely(const std::string& fileName, const std::string& data, std::string* error);
