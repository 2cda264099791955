/*
 * Implements the compare command. It decodes both files with the configured decoder, appends each
 * fingerprint as a row of one comparison table and compares the two rows in full with afpcomp.
 * Where both files also gave a second (Chromaprint) fingerprint, those are compared too. Both
 * results are printed as one JSON object on stdout. A file that cannot be decoded ends the command
 * with exit status 1 before anything is printed.
 */
#include "afpcomp_unit.h"
#include "afpdecode_unit.h"
#include "chromaprint_unit.h"
#include "cli_support.h"

#include <nlohmann/json.hpp>

#include <iostream>
#include <string>
#include <vector>

namespace {
const char* const kCompareUsage =
    R"(usage: verocantine-cli compare [--slide] [--decoder acm|file|pipe] [--decoder-cmd TEMPLATE]
                               [--pipe-param TEXT] [--temp-dir DIR] [--] FILE1 FILE2

Fingerprints both files, appends the fingerprints to a comparison table and compares them in
full, as the identification compares a file with a cached title, and prints one JSON object:
  {"match", "vglresproz", "vglresofs", "vglinfo1", "vglinfo2", "second"}
"vglresproz" is the mean share of values that agree (in %), "match" whether it reaches 85 %
(audio; 95 % for pictures) with enough dynamics in both; "vglresofs" is the offset of FILE2 in
FILE1 (negative: of FILE1 in FILE2) in quarter seconds; "vglinfo1" and "vglinfo2" describe the
place for each file. "second" compares the second fingerprints (of the first two minutes), as the
service's lookup does: {"match", "score" (0..100), "bit_error_rate", "worst_quarter_bit_error_rate"
(the rate in the worst quarter of the overlap: a match must hold throughout), "offset" (items of
about 0.124 s)}, or null when a file has none (a picture, too little sound). Both files are
decoded as by "fingerprint": formats other than WAV, MP3, FLAC, Ogg Vorbis and Opus need an
external decoder (see the decoder options).

options:
  --slide  also try every offset of the shorter fingerprint within the longer one (the shorter
           must then have 70 % of the longer's length instead of 90 %)
  --       end of options, for file names that begin with "-"
)";
const char* const kCompareUsageEnd =
    R"(exit status: 0 compared (whether or not they match), 1 a file gave no fingerprint, 2 usage error

examples (with the configured decoder, then with FFmpeg):
  verocantine-cli compare --slide live.mp3 studio.flac
  verocantine-cli compare --decoder pipe live.ogg studio.flac
)";

int RunCompare(const std::vector<std::string>& args) {
    const TCliCommand& command = CliCommand("compare");
    bool slide = false;
    TCliDecoderOptions decoderOptions;
    std::vector<std::string> files;
    // The whole argument list is parsed from index 0. --slide is the command's only flag of its
    // own; the decoder options and the file names come back through decoderOptions and files.
    if (const std::string error =
            ParseDecodingArguments(args, 0, {{"--slide", &slide}}, decoderOptions, files);
        !error.empty())
        return CliUsageError(command, error);
    if (files.size() != 2)
        return CliUsageError(command, "two files are needed");
    RExtDecoderSettings settings;
    // Decoder options that cannot be resolved are a usage error (exit 2), not a decode failure.
    if (const std::string error = ResolveDecoderSettings(decoderOptions, settings); !error.empty())
        return CliUsageError(command, error);

    TAFPDecoder decoder;
    ApplyExtDecoderSettings(decoder, settings);
    TAFPComp comp;
    // Stays -1 until afpload gives each file its row. rows[0] belongs to FILE1, so the sign of
    // vglresofs follows the FILE1/FILE2 order.
    int32_t rows[2] = {-1, -1};
    RChromaprint seconds[2];
    for (int i = 0; i < 2; ++i) {
        RAFP afp;
        if (!decoder.AFPDecode(files[i], afp)) {
            std::cerr << "verocantine-cli compare: " << files[i] << ": "
                      << DecodeFailureText(decoder) << "\n";
            return kExitFailed;
        }
        rows[i] = comp.afpload(-1, afp);
        // Taken right after each decode, because LastChromaprint belongs to the file decoded last.
        seconds[i] = decoder.LastChromaprint();
    }
    std::string vglinfo1;
    std::string vglinfo2;
    int32_t vglresofs = 0;
    int32_t vglresproz = 0;
    // afpcomp fills the two place descriptions, the offset and the share through its
    // out-parameters and returns the match decision. The thresholds are the audio and picture
    // shares the identification uses.
    const bool match =
        comp.afpcomp(rows[0], rows[1], false, slide, TAFPComp::kMinShareAudio,
                     TAFPComp::kMinShareImage, vglinfo1, vglinfo2, vglresofs, vglresproz);
    // Stays null, and is printed as JSON null, when either file's second fingerprint is Empty(),
    // as for a picture.
    nlohmann::ordered_json second = nullptr;
    if (!seconds[0].Empty() && !seconds[1].Empty()) {
        const RChromaprintMatch compared = ChromaprintCompare(seconds[0], seconds[1]);
        second = {{"match", ChromaprintMatches(compared)},
                  {"score", ChromaprintScore(compared)},
                  {"bit_error_rate", compared.bitErrorRate},
                  {"worst_quarter_bit_error_rate", compared.worstPartRate},
                  {"offset", compared.offset}};
    }
    const nlohmann::ordered_json result = {{"match", match},         {"vglresproz", vglresproz},
                                           {"vglresofs", vglresofs}, {"vglinfo1", vglinfo1},
                                           {"vglinfo2", vglinfo2},   {"second", second}};
    // The replace error handler turns invalid UTF-8 in the place descriptions into replacement
    // characters instead of letting dump throw.
    std::cout << result.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
              << std::endl;
    // Exit status is 0 whether or not the files match; only a decode failure makes it 1.
    return kExitOk;
}
} // namespace

TCliCommand CliCompareCommand() {
    // The usage text is built from the head and the tail, with UsageWithDecoderOptions adding the
    // decoder options.
    return {"compare", "fingerprints two files and compares them as the identification does",
            UsageWithDecoderOptions(kCompareUsage, kCompareUsageEnd), RunCompare};
}
