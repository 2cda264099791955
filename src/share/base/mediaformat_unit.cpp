#include "mediaformat_unit.h"

#include "filetype_unit.h"

#include <string>
#include <unordered_map>

namespace {
using FormatsByExtension = std::unordered_map<std::string, RMediaFormat>;

// Calls visit with every extension of a list ".EXT,.EXT2,", without dot and comma.
template <typename Visit> void ForEachExtension(const std::string& list, Visit visit) {
    std::string::size_type start = 0;
    while (start < list.size()) {
        std::string::size_type end = list.find(',', start);
        if (end == std::string::npos)
            end = list.size();
        if (end > start + 1 && list[start] == '.')
            visit(list.substr(start + 1, end - start - 1));
        start = end + 1;
    }
}

// The formats with a reader, writer or decoder of their own, from the most specific list on: an
// extension in two lists keeps the first format (.M4A is an MP4 file, not ADTS AAC).
FormatsByExtension BuildFormats() {
    const RMediaFormat mpeg{.name = "MP3",
                            .tags = RTagCodec::id3v2,
                            .decode = RDecodeRoute::mpeg,
                            .header = RHeaderReader::mpeg,
                            .id3v1 = true,
                            .tagwrite = true,
                            .tagcover = true,
                            .tagrating = true};
    RMediaFormat mp2 = mpeg;
    mp2.name = "MP2";
    mp2.decode = RDecodeRoute::external;
    RMediaFormat aac = mp2;
    aac.name = "AAC";
    const struct {
        const std::string& list;
        RMediaFormat format;
    } specific[] = {
        {ExtListMP4, {.name = "MP4", .tags = RTagCodec::mp4}},
        {ExtListMP3, mpeg},
        {ExtListMP2, mp2},
        {ExtListAAC, aac},
        {ExtListWAV,
         {.name = "WAV",
          .tags = RTagCodec::riff_info,
          .decode = RDecodeRoute::wav,
          .header = RHeaderReader::wav}},
        {ExtListAIFF, {.name = "AIFF", .id3v1 = true}},
        {ExtListFLAC,
         {.name = "FLAC",
          .tags = RTagCodec::vorbis_flac,
          .header = RHeaderReader::flac,
          .tagwrite = true,
          .tagcover = true}},
        {ExtListOGG, {.name = "Ogg", .tags = RTagCodec::vorbis_ogg}},
        {ExtListMID, {.name = "MIDI", .tags = RTagCodec::midi}},
        {ExtListWMA, {.name = "WMA", .tags = RTagCodec::asf, .tagwrite = true, .tagrating = true}},
        {ExtListWMV, {.name = "WMV", .tags = RTagCodec::asf, .tagwrite = true, .tagrating = true}},
    };
    FormatsByExtension formats;
    for (const auto& [list, format] : specific)
        ForEachExtension(
            list, [&](const std::string& extension) { formats.try_emplace(extension, format); });

    // Every other listed extension is a format of its own name, served by the external decoder.
    const auto mark = [&](const std::string& list, bool RMediaFormat::*flag) {
        ForEachExtension(list, [&](const std::string& extension) {
            auto [entry, added] = formats.try_emplace(extension);
            if (added)
                entry->second.name = entry->first;
            entry->second.*flag = true;
        });
    };
    mark(ExtListAudio, &RMediaFormat::audio);
    mark(ExtListVideo, &RMediaFormat::video);
    mark(ExtListImage, &RMediaFormat::image);
    mark(ExtListMIDI, &RMediaFormat::midi);
    for (auto& [extension, format] : formats) {
        if (format.midi)
            format.decode = RDecodeRoute::never;
        else if (format.image)
            format.decode = RDecodeRoute::image;
    }
    return formats;
}
} // namespace

const RMediaFormat& MediaFormatOf(std::string_view Filename) {
    // Built at the first call, when the lists hold their values (they are set before main()).
    static const FormatsByExtension formats = BuildFormats();
    static const RMediaFormat unknown{};
    const auto found = formats.find(FileExtUpper(Filename));
    return found == formats.end() ? unknown : found->second;
}
