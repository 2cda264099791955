// Feeds arbitrary bytes to the program as its configuration file "Verocantine.ini": reading must
// never fail, must respect the limits (at most 25 stored directories), must leave a file that reads
// back as what was loaded, and saving and loading again must keep every value.

#include "inifile_unit.h"
#include "verocantine_glob_unit.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

void Require(bool condition) {
    if (!condition)
        std::abort();
}

// A directory of this process, on a memory file system when there is one (every write syncs).
// Removed again when the fuzzer ends.
struct TWorkDirectory {
    std::string path;
    TWorkDirectory() {
        path = (access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") +
               std::string("/verocantine-ini-fuzz-XXXXXX");
        Require(mkdtemp(path.data()) != nullptr);
    }
    ~TWorkDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

const std::string& WorkDirectory() {
    static const TWorkDirectory directory;
    return directory.path;
}

void WriteInput(const std::string& path, const uint8_t* data, size_t size) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    Require(fd >= 0);
    Require(size == 0 || write(fd, data, size) == static_cast<ssize_t>(size));
    close(fd);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    startpfad_write = WorkDirectory();
    ProgramVersion = "0.01 64Bit";
    const std::string iniPath = ConfigurationFilePath();
    WriteInput(iniPath, data, size);

    LoadConfigurationValues(iniPath);
    Require(SavedDirectories.size() <= 25);
    for (const std::string& directory : SavedDirectories)
        Require(!directory.empty());
    Require(!userid.empty());
    {
        TIniFile ini(iniPath);
        Require(ini.Loaded());
        Require(ini.ReadString("KONFIG", "userid", "") == userid);
        Require(ini.ReadInteger("KONFIG", "UCOUNT", 0) == UCOUNT);
        // the version is compared trimmed of control characters and spaces
        std::string version = ini.ReadString("KONFIG", "PROGVERS", "");
        while (!version.empty() && static_cast<unsigned char>(version.back()) <= ' ')
            version.pop_back();
        size_t first = 0;
        while (first < version.size() && static_cast<unsigned char>(version[first]) <= ' ')
            ++first;
        Require(version.substr(first) == "0.01 64Bit");
        Require(!ini.SectionExists("FORM_Mainform") || INSTDATUM != 0);
    }

    const bool savedDebugstart = debugstart;
    const bool savedDpi = DPIscaling;
    const int32_t savedPos = dpabfragepos;
    const std::string savedCmd = ExtDecoderCMD;
    const std::string savedPipe = ExtDecoderPipeoutParam;
    const std::string savedTemp = ExtDecoderTempDir;
    const std::string savedCache = CachePath;
    const auto savedDirectories = SavedDirectories;
    SelectedDirectories = SavedDirectories;
    SaveConfigurationValues(iniPath);
    LoadConfigurationValues(iniPath);
    Require(debugstart == savedDebugstart && DPIscaling == savedDpi && dpabfragepos == savedPos);
    Require(ExtDecoderCMD == savedCmd && ExtDecoderPipeoutParam == savedPipe &&
            ExtDecoderTempDir == savedTemp && CachePath == savedCache);
    Require(SavedDirectories == savedDirectories);
    return 0;
}
