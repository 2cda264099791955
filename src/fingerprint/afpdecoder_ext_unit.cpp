#include "afpdecoder_ext_unit.h"

#include <filesystem>
#include <system_error>

namespace {
std::string SystemTempDir() {
    std::error_code error;
    std::string dir = std::filesystem::temp_directory_path(error).string();
    if (error || dir.empty())
        dir = "/tmp";
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    return dir;
}
} // namespace

TAFPDecoder_ext::TAFPDecoder_ext() : FTempdir(SystemTempDir()) {}

bool TAFPDecoder_ext::extdodecodetofile(const std::string& sinputfile, std::string& soutputfile) {
    (void)sinputfile;
    soutputfile.clear();
    throw EAFPDecodeError(std::string(kExtDecoderMissing) + " (filemode)");
}
