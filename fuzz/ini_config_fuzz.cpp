// Feeds arbitrary bytes to the program as its configuration file "Verocantine.ini": reading must
// never fail, must respect the limits (at most 25 stored directories), must leave a file that reads
// back as what was loaded, and saving and loading again must keep every value.

#include "fuzz_support.h"
#include "inifile_unit.h"
#include "verocantine_glob_unit.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    startpfad_write = FuzzWorkDirectory();
    ProgramVersion = "0.01 64Bit";
    const std::string iniPath = ConfigurationFilePath();
    WriteFuzzInput(iniPath, data, size);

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
