#include "afpdecode_unit.h"

#include "program_end_unit.h"
#include "translate_unit.h"

#include "afpdecoder_acm_unit.h"
#include "afpdecoder_ext_unit.h"
#include "afpdecoder_img_unit.h"
#include "afpdecoder_pcm_unit.h"
#include "afpfilterrun_unit.h"
#include "mediaformat_unit.h"
#include "mediainfo_unit.h"
#include "regularfile_unit.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace {
constexpr uint32_t kTextOffset = 48;
constexpr uint32_t kTextCeiling = 200;
constexpr char16_t kReplacementCharacter = 0xFFFD;

void AppendUtf8(std::string& text, uint32_t code) {
    if (code < 0x80) {
        text += static_cast<char>(code);
    } else {
        text += static_cast<char>(0xC0 | (code >> 6));
        text += static_cast<char>(0x80 | (code & 0x3F));
    }
}

std::string ValuesToText(const RAFPValArray& values) {
    std::string text;
    text.reserve(values.size() * 2);
    for (uint8_t value : values)
        AppendUtf8(text, kTextOffset + std::min<uint32_t>(value, kTextCeiling));
    return text;
}

// The UTF-16 code units of UTF-8 text; each byte of a broken sequence becomes U+FFFD.
std::u16string Utf16Units(const std::string& text) {
    std::u16string units;
    units.reserve(text.size());
    const auto byteAt = [&](size_t index) { return static_cast<uint8_t>(text[index]); };
    size_t pos = 0;
    while (pos < text.size()) {
        const uint8_t lead = byteAt(pos);
        int length = 0;
        uint32_t code = 0;
        uint32_t lowest = 0;
        if (lead < 0x80) {
            length = 1;
            code = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code = lead & 0x1Fu;
            lowest = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0Fu;
            lowest = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07u;
            lowest = 0x10000;
        }
        bool valid = length > 0 && pos + static_cast<size_t>(length) <= text.size();
        for (int index = 1; valid && index < length; ++index) {
            const uint8_t next = byteAt(pos + static_cast<size_t>(index));
            valid = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3Fu);
        }
        valid = valid && code >= lowest && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
        if (!valid) {
            units += kReplacementCharacter;
            ++pos;
            continue;
        }
        pos += static_cast<size_t>(length);
        if (code < 0x10000) {
            units += static_cast<char16_t>(code);
        } else {
            code -= 0x10000;
            units += static_cast<char16_t>(0xD800 + (code >> 10));
            units += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
        }
    }
    return units;
}

RAFPValArray TextToValues(const std::string& text) {
    RAFPValArray values;
    for (char16_t unit : Utf16Units(text))
        values.push_back(static_cast<uint8_t>((unit & 0xFF) - kTextOffset));
    return values;
}

// Round(sum / samples / 2.0); a negative window value becomes 127.
int32_t WindowValue(int64_t sum, int32_t samples) {
    const double value = std::nearbyint(static_cast<double>(sum) / samples / 2.0);
    return value < 0 ? 127 : static_cast<int32_t>(value);
}

void Normalise(int32_t& value, int64_t limit) {
    if (limit <= 0)
        return;
    int64_t result = value > limit
                         ? limit
                         : static_cast<int64_t>(std::nearbyint(static_cast<double>(value) /
                                                               static_cast<double>(limit) * 127.0));
    if (result > 127)
        result = 127;
    value = static_cast<int32_t>(result);
}
} // namespace

void AFPToText(const RAFP& afp, char16_t& typ, std::string& s1, std::string& s2) {
    typ = afp.typ;
    s1 = ValuesToText(afp.p1);
    s2 = ValuesToText(afp.p2);
}

void TextToAFP(char16_t typ, const std::string& s1, const std::string& s2, RAFP& afp) {
    afp.typ = typ;
    afp.p1 = TextToValues(s1);
    afp.p2 = TextToValues(s2);
    afp.loaded = true;
    afp.internalRefCount = 0;
}

void RChromaprintFeed::TakeBytes(const uint8_t* samples, size_t total) {
    while (total > 0 && remaining > 0) {
        const size_t length =
            std::min({total, kBlockSamples - count, static_cast<size_t>(remaining)});
        if constexpr (std::endian::native == std::endian::little) {
            // The bytes are the samples already: one copy instead of a loop the compiler leaves
            // scalar.
            std::memcpy(block.data() + count, samples, 2 * length);
        } else {
            for (size_t index = 0; index < length; ++index)
                block[count + index] = Pcm16BitSample(samples + 2 * index);
        }
        count += length;
        remaining -= static_cast<int64_t>(length);
        samples += 2 * length;
        total -= length;
        if (count == kBlockSamples)
            Flush();
    }
}

void RChromaprintFeed::Begin(int32_t samplespersec) {
    count = 0;
    remaining = 0;
    if (builder == nullptr || samplespersec <= 0)
        return;
    builder->Start(samplespersec);
    remaining = static_cast<int64_t>(TChromaprintBuilder::kSeconds) * samplespersec;
}

void RChromaprintFeed::Flush() {
    if (builder != nullptr && count > 0)
        builder->Feed(block.data(), count);
    count = 0;
}

TAFPDecoder::TAFPDecoder()
    : FAFPDecoder_ext(std::make_unique<TAFPDecoder_ext>()),
      FAFPDecoder_img(std::make_unique<TAFPDecoder_img>()),
      FAFPDecoder_acm(std::make_unique<TAFPDecoder_acm>()) {
    FChromaprintFeed.builder = &FChromaprintBuilder;
    Init();
}

TAFPDecoder::~TAFPDecoder() = default;

TAFPDecoder_pcm& TAFPDecoder::PcmDecoder() {
    if (!FAFPDecoder_pcm)
        FAFPDecoder_pcm = std::make_unique<TAFPDecoder_pcm>();
    return *FAFPDecoder_pcm;
}

void TAFPDecoder::Init() {
    Flasterror.clear();
    ResetData(true);
}

bool TAFPDecoder::CanDecode(const std::string& datei) const {
    const RDecodeRoute route = MediaFormatOf(datei).decode;
    if (route == RDecodeRoute::image)
        return !ImgDecoderDir().empty();
    if (route == RDecodeRoute::never)
        return false;
    return FDecodertype != dtACM || TAFPDecoder_acm::Decodes(datei);
}

const std::string& TAFPDecoder::ImgDecoderDir() const {
    return FAFPDecoder_img->fExtDecoderPath;
}
void TAFPDecoder::SetImgDecoderDir(const std::string& value) {
    FAFPDecoder_img->fExtDecoderPath = value;
}
const std::string& TAFPDecoder::ExtDecodercmd() const {
    return FAFPDecoder_ext->Fextdecodercmd;
}
void TAFPDecoder::SetExtDecodercmd(const std::string& value) {
    FAFPDecoder_ext->Fextdecodercmd = value;
}
const std::string& TAFPDecoder::ExtDecoderPipeOutParam() const {
    return FAFPDecoder_ext->FextDecoderPipeOutParam;
}
void TAFPDecoder::SetExtDecoderPipeOutParam(const std::string& value) {
    FAFPDecoder_ext->FextDecoderPipeOutParam = value;
}
const std::string& TAFPDecoder::TempDir() const {
    return FAFPDecoder_ext->FTempdir;
}
void TAFPDecoder::SetTempDir(const std::string& value) {
    FAFPDecoder_ext->FTempdir = value;
}

void TAFPDecoder::ResetData(bool full) {
    if (full) {
        // clear() keeps the capacity, so the next file grows the array without allocating.
        FAFPDecoderData.afpdaten.clear();
        FAFPDecoderData.afpdatenindex = 0;
        FAFPDecoderTempData = RAFPDecoderTempData{};
        FChromaprintFeed.count = 0;
        FChromaprintFeed.remaining = 0;
        FLastChromaprint = RChromaprint{};
        // Nothing fed yet: a Finish without a start gives an empty fingerprint.
        FChromaprintBuilder.Start(0);
    }
    FAFPDecoderTempData.samples = 0;
    FAFPDecoderTempData.spnorm = 0;
    FAFPDecoderTempData.spfilter = 0;
}

void TAFPDecoder::CloseWindow(RAFPDecoderData& data, int64_t spnorm, int64_t spfilter,
                              int32_t samples) {
    // FinishData reads no window behind the 4801st, so later ones are only counted: memory stays
    // bounded however long the input is.
    if (data.afpdatenindex <= kMostWindows) {
        if (data.afpdatenindex > static_cast<int32_t>(data.afpdaten.size()) - 1)
            data.afpdaten.resize(data.afpdaten.size() + kGrowthStep);
        RAFPDecoderDatapart& part = data.afpdaten[static_cast<size_t>(data.afpdatenindex)];
        part.mp = WindowValue(spnorm, samples);
        part.zc = WindowValue(spfilter, samples);
    }
    if (data.afpdatenindex < INT32_MAX)
        ++data.afpdatenindex;
}

void TAFPDecoder::TSampleRun::Samples(const uint8_t* samples, size_t count, int32_t samplespersec) {
    size_t index = 0;
    // The wait for the first loud sample and the filter's first sample go sample by sample.
    while (index < count &&
           (temp.samplestate == 0 || temp.tpval == RAFPDecoderTempData::kNoSampleYet)) {
        (*this)(Pcm16BitSample(samples + 2 * index), samplespersec);
        ++index;
    }
    feed->TakeBytes(samples + 2 * index, count - index);
    const int64_t window = samplespersec / 4;
    while (index < count) {
        // The sample that brings the count to the window's length closes it (at least the next
        // one, as after a change to a lower rate).
        const auto toClose = static_cast<size_t>(std::max<int64_t>(1, window - temp.samples));
        const size_t length = std::min(count - index, toClose);
        const TFilterRunSums sums = FilterRun(temp.tpval, samples + 2 * index, length);
        temp.samples += static_cast<int32_t>(length);
        temp.spnorm += sums.level;
        temp.spfilter += sums.level - sums.filterLevel;
        index += length;
        if (length == toClose) {
            CloseWindow(*data, temp.spnorm, temp.spfilter, temp.samples);
            temp.samples = 0;
            temp.spnorm = 0;
            temp.spfilter = 0;
        }
    }
}

void TAFPDecoder::FinishData() {
    FChromaprintFeed.Flush();
    FChromaprintFeed.remaining = 0;
    FChromaprintBuilder.Finish(FLastChromaprint);
    RAFPDecoderData& data = FAFPDecoderData;
    int32_t n = data.afpdatenindex;
    if (n < kFewestWindows) {
        data.afpdaten.clear();
        data.afpdatenindex = 0;
        return;
    }
    if (n > kMostWindows) {
        n = kMostWindows;
        data.afpdatenindex = kMostWindows;
    }
    // Entry n is the zero entry of the growth step or, after clipping, the 4801st window.
    data.afpdaten.resize(static_cast<size_t>(n) + 1);

    int64_t levelSum = 0;
    int64_t filterSum = 0;
    for (const RAFPDecoderDatapart& part : data.afpdaten) {
        levelSum += part.mp;
        filterSum += part.zc;
    }
    const int64_t levelLimit =
        2 * static_cast<int64_t>(std::nearbyint(static_cast<double>(levelSum) / n));
    const int64_t filterLimit =
        2 * static_cast<int64_t>(std::nearbyint(static_cast<double>(filterSum) / n));
    for (RAFPDecoderDatapart& part : data.afpdaten) {
        Normalise(part.mp, levelLimit);
        Normalise(part.zc, filterLimit);
    }

    // Trim the quiet end; entry 0 always stays.
    int32_t end = n;
    for (int32_t index = n; index >= 1; --index) {
        const RAFPDecoderDatapart& part = data.afpdaten[static_cast<size_t>(index)];
        if (part.mp < kQuietThreshold && part.zc < kQuietThreshold)
            end = index;
        else
            break;
    }
    if (end < n) {
        data.afpdatenindex = end;
        data.afpdaten.resize(static_cast<size_t>(end) + 1);
    }
}

void TAFPDecoder::CopyDataToAFP(RAFP& resafp) const {
    const int32_t n = FAFPDecoderData.afpdatenindex;
    if (n + 1 - 2 * kDroppedWindows < kFewestWindows)
        throw EAFPDecodeError(kTooFewWindowsError);
    const auto count = static_cast<size_t>(n - 2 * kDroppedWindows);
    resafp.p1.resize(count);
    resafp.p2.resize(count);
    for (size_t index = 0; index < count; ++index) {
        const RAFPDecoderDatapart& part = FAFPDecoderData.afpdaten[kDroppedWindows + index];
        resafp.p1[index] = static_cast<uint8_t>(part.mp & 0xFF);
        resafp.p2[index] = static_cast<uint8_t>(part.zc & 0xFF);
    }
    resafp.loaded = true;
}

void TAFPDecoder::DecodeAudio(const std::string& datei, std::string& tempFile) {
    ResetData(true);
    TAFPSampleSink sampleprocessing(*this);
    RHeaderinf& header = FLastHeader;
    const bool headerRead = TMediaInfo::ReadFrameHeader(datei, false, false, PcbStatus{}, header);
    FLastHeaderRead = headerRead;
    if (headerRead && IsPlainPcm(header)) {
        // Plain PCM is always read by the built-in reader, whatever decoder is chosen.
        if (!PcmDecoder().pcmdodecode(datei, header, sampleprocessing, Flasterror))
            throw EAFPDecodeError("pcm decode error");
        return;
    }
    if (FDecodertype == dtACM) {
        // A failed decode shows up as too few windows.
        FAFPDecoder_acm->acmdodecode(datei, header, sampleprocessing, Flasterror);
        return;
    }
    // An external decoder costs a process per file and several times the CPU of the built-in
    // one: it takes only what the built-in decoder cannot read, unless told to take everything.
    if (!FExtDecoderForAllFormats && TAFPDecoder_acm::Decodes(datei)) {
        try {
            FAFPDecoder_acm->acmdodecode(datei, header, sampleprocessing, Flasterror);
            return;
        } catch (const EAFPDecodeError&) {
            // A codec the built-in decoder does not know (a WAV codec, an Ogg stream of another
            // kind): before any sample came, the external decoder may know it.
            if (FAFPDecoderData.afpdatenindex > 0 || FAFPDecoderTempData.samplestate != 0)
                throw;
            ResetData(true);
            Flasterror.clear();
        }
    }
    DecodeExternal(datei, header, tempFile);
}

void TAFPDecoder::DecodeExternal(const std::string& datei, const RHeaderinf& header,
                                 std::string& tempFile) {
    TAFPSampleSink sampleprocessing(*this);
    if (FDecodertype == dtExtFile) {
        if (!FAFPDecoder_ext->extdodecodetofile(datei, tempFile))
            throw EAFPDecodeError("ext decode error (filemode,decode)");
        RHeaderinf tempHeader;
        bool tempHeaderRead = false;
        try {
            tempHeaderRead =
                TMediaInfo::ReadFrameHeader(tempFile, false, false, PcbStatus{}, tempHeader);
        } catch (const std::system_error&) {
            // The decoder wrote no file there: nothing to read, the length check reports it.
        }
        if (tempHeaderRead && IsPlainPcm(tempHeader) &&
            !PcmDecoder().pcmdodecode(tempFile, tempHeader, sampleprocessing, Flasterror))
            throw EAFPDecodeError("ext decode error (filemode,pcmread)");
        return;
    }
    if (FDecodertype == dtExtPipe) {
        if (!FAFPDecoder_ext->extdodecode(datei, header, sampleprocessing, Flasterror))
            throw EAFPDecodeError("ext decode error (pipemode)");
        return;
    }
    throw EAFPDecodeError("invalid FDecodertype");
}

namespace {
std::atomic<uint64_t> gDecodeInvocations{0};
} // namespace

uint64_t TAFPDecoder::Invocations() {
    return gDecodeInvocations.load();
}

bool TAFPDecoder::AFPDecode(const std::string& datei, RAFP& resafp) {
    Flasterror.clear();
    resafp = RAFP{};
    FLastChromaprint = RChromaprint{};
    FLastHeader = RHeaderinf{};
    FLastHeaderRead = false;
    if (datei.empty())
        return false;
    gDecodeInvocations.fetch_add(1);
    const RDecodeRoute route = MediaFormatOf(datei).decode;
    if (route == RDecodeRoute::image && ImgDecoderDir().empty())
        return false;
    if (route == RDecodeRoute::never) {
        resafp.typ = u'A';
        return false;
    }

    bool result = false;
    std::string tempFile;
    try {
        // A pipe or device would block the readers and the external decoders, or never end.
        if (RegularFileProblem(datei) == NotRegularFileError())
            throw std::system_error(NotRegularFileError(), datei);
        if (route == RDecodeRoute::image) {
            resafp.typ = u'I';
            if (!FAFPDecoder_img->ExtDoDecode(datei, resafp, Flasterror))
                throw EAFPDecodeError("img decode error");
        } else {
            resafp.typ = u'A';
            DecodeAudio(datei, tempFile);
        }
        // A decoder stopped by the request may have given part of the audio, which would pass
        // for the whole file (and be kept as its fingerprint).
        if (ProgramEndRequested())
            throw EAFPDecodeError(ProgramEndingText());
        if (resafp.typ == u'A') {
            FinishData();
            CopyDataToAFP(resafp);
        }
        result = true;
    } catch (const std::exception& error) {
        // A decoder killed for the request fails with its own words for it.
        Flasterror = ProgramEndRequested() ? ProgramEndingText() : error.what();
        // Filled only on success; the kind that was tried stays.
        const char16_t typ = resafp.typ;
        resafp = RAFP{};
        resafp.typ = typ;
        FLastChromaprint = RChromaprint{};
    }

    FAFPDecoderData.afpdaten.clear();
    FAFPDecoderData.afpdatenindex = 0;
    if (!tempFile.empty()) {
        std::error_code ignored;
        std::filesystem::remove(tempFile, ignored);
    }
    return result;
}
