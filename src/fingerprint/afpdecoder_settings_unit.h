#pragma once

#include <string>

// The decoder settings of the configuration as the identification run applies them: with
// ExtDecoderVerwenden and a command, file or pipe mode (ExtDecoderPipeModus) with the command
// and the pipe output; the temporary directory only when it is set and exists. Otherwise the
// decoder keeps its built-in decoder. The external decoder takes only the formats the built-in
// decoder cannot read, unless ExtDecoderAlleFormate. Kept apart from the decoders so that the
// run's headers, which the windows include, stay free of the decoders' templates.
struct RExtDecoderSettings {
    bool ExtDecoderVerwenden = false;
    bool ExtDecoderPipeModus = false;
    std::string ExtDecoderCMD;
    std::string ExtDecoderPipeoutParam;
    std::string ExtDecoderTempDir;
    bool ExtDecoderAlleFormate = false;
};

// The decoder settings of the configuration as loaded (the globals of the "DECODER" section).
RExtDecoderSettings ConfiguredExtDecoderSettings();
