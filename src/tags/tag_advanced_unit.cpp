#include "tag_advanced_unit.h"

#include "mediaformat_unit.h"
#include "tag_advanced_id3_unit.h"
#include "tag_advanced_midi_unit.h"
#include "tag_advanced_vorbis_unit.h"
#include "tag_advanced_wav_unit.h"
#include "tag_advanced_wma_unit.h"

#include <exception>
#include <filesystem>

namespace {
bool FileExists(const std::string& filename) {
    std::error_code error;
    return std::filesystem::exists(filename, error);
}

std::string NotFoundText(const std::string& filename) {
    return filename + " Datei wurde nicht gefunden";
}

// A file that may not be replaced (no write permission, another owner, hard links) is refused
// before a writer copies anything; the formats without a writer stay a plain false.
void CheckReplaceable(const std::string& filename, const RMediaFormat& format) {
    if (format.tagwrite)
        FIO_checkreplace(filename);
}
} // namespace

TAdvancedTag::TAdvancedTag()
    : fDataHandler(std::make_unique<TAdvancedDatahandler>()),
      fID3(std::make_unique<TAdvancedID3>(*fDataHandler)),
      fMIDI(std::make_unique<TAdvancedMIDI>(*fDataHandler)),
      fVORBIS(std::make_unique<TAdvancedVORBIS>(*fDataHandler)),
      fWAV(std::make_unique<TAdvancedWav>(*fDataHandler)),
      fWMA(std::make_unique<TAdvancedWMA>(*fDataHandler)) {
    cleanup(false);
}

TAdvancedTag::~TAdvancedTag() {
    cleanup(false);
    fWMA.reset();
    fWAV.reset();
    fVORBIS.reset();
    fMIDI.reset();
    fID3.reset();
    fDataHandler->ClearCovers();
}

void TAdvancedTag::tagsupport(const std::string& filename, bool& supportread, bool& supportwrite,
                              bool& supportcover, bool& supportrating) {
    const RTagSupport support = tagsupport(filename);
    supportread = support.supportread;
    supportwrite = support.supportwrite;
    supportcover = support.supportcover;
    supportrating = support.supportrating;
}

RTagSupport TAdvancedTag::tagsupport(const std::string& filename) {
    const RMediaFormat& format = MediaFormatOf(filename);
    return {.supportread = format.TagRead(),
            .supportwrite = format.tagwrite,
            .supportcover = format.tagcover,
            .supportrating = format.tagrating};
}

void TAdvancedTag::cleanup(bool keepmoretags) {
    fDataHandler->cleanup(keepmoretags);
}

bool TAdvancedTag::loadfromfile(const std::string& filename, bool readbinaryobjects) {
    cleanup(false);
    if (!FileExists(filename)) {
        fDataHandler->fError = NotFoundText(filename);
        return false;
    }
    // Taken before reading: a change while the readers read shows at the save.
    fDataHandler->RememberLoad(filename);
    try {
        if (!LoadFormat(filename, MediaFormatOf(filename), readbinaryobjects))
            return false;
    } catch (const std::exception& failure) {
        // The readers report their own failures; this only keeps an unexpected one from ending
        // the caller's thread.
        fDataHandler->fError = std::string(failure.what()) + " (loadfromfile)";
        return false;
    }
    fDataHandler->fLoadedTags = fDataHandler->fTags;
    return true;
}

bool TAdvancedTag::savetofile(const std::string& filename,
                              const PcbTagUserProcess& userprocesspointer, bool writeunicode) {
    fDataHandler->fError.clear();
    if (!FileExists(filename)) {
        fDataHandler->fError = NotFoundText(filename);
        return false;
    }
    // The read-only attribute is not cleared: the writers replace the file through its directory
    // and give the new file the original's permission bits.
    try {
        const RMediaFormat& format = MediaFormatOf(filename);
        CheckReplaceable(filename, format);
        return SaveFormat(filename, format, false, userprocesspointer, writeunicode);
    } catch (const std::exception& failure) {
        fDataHandler->fError = std::string(failure.what()) + " (savetofile)";
        return false;
    }
}

bool TAdvancedTag::kill(const std::string& filename, const PcbTagUserProcess& userprocesspointer) {
    fDataHandler->fError.clear();
    if (!FileExists(filename)) {
        fDataHandler->fError = NotFoundText(filename);
        return false;
    }
    try {
        const RMediaFormat& format = MediaFormatOf(filename);
        CheckReplaceable(filename, format);
        // ID3v2 and ASF write a tag from reset values; the others delete theirs themselves.
        if (format.tags == RTagCodec::id3v2 || format.tags == RTagCodec::asf)
            cleanup(false);
        return SaveFormat(filename, format, true, userprocesspointer, false);
    } catch (const std::exception& failure) {
        fDataHandler->fError = std::string(failure.what()) + " (kill)";
        return false;
    }
}

bool TAdvancedTag::LoadFormat(const std::string& filename, const RMediaFormat& format,
                              bool readbinaryobjects) {
    switch (format.tags) {
    case RTagCodec::id3v2:
        return fID3->loadfromfile_id3v2(filename, tt_id3v2, readbinaryobjects);
    case RTagCodec::vorbis_flac:
        return fVORBIS->loadfromfile_vorbis(filename, tt_flac);
    case RTagCodec::vorbis_ogg:
        return fVORBIS->loadfromfile_vorbis(filename, tt_vorbis);
    case RTagCodec::asf:
        return fWMA->loadfromfile_wma(filename, tt_wma);
    case RTagCodec::riff_info:
        return fWAV->loadfromfile_wav(filename, tt_wav);
    case RTagCodec::midi:
        return fMIDI->loadfromfile_midi(filename, tt_midi);
    case RTagCodec::mp4:
    case RTagCodec::none:
        break;
    }
    return true;
}

bool TAdvancedTag::SaveFormat(const std::string& filename, const RMediaFormat& format, bool keintag,
                              const PcbTagUserProcess& userprocesspointer, bool writeunicode) {
    if (!format.tagwrite)
        return false;
    switch (format.tags) {
    case RTagCodec::id3v2:
        return fID3->savetofile_id3v2(filename, keintag, userprocesspointer, writeunicode);
    case RTagCodec::vorbis_flac:
        return fVORBIS->savetofile_vorbis(filename, keintag, tt_flac, userprocesspointer);
    case RTagCodec::asf:
        return fWMA->savetofile_wma(filename, keintag);
    case RTagCodec::vorbis_ogg:
    case RTagCodec::mp4:
    case RTagCodec::riff_info:
    case RTagCodec::midi:
    case RTagCodec::none:
        break;
    }
    return false;
}

void TAdvancedTag::ClearCovers() {
    fDataHandler->ClearCovers();
}

std::unique_ptr<TCoverPicture> TAdvancedTag::GetNewCoverInstance(std::int32_t iCoverIndex) const {
    return fDataHandler->GetNewCoverInstance(iCoverIndex);
}

bool TAdvancedTag::SetCoverFromFile(const std::string& CoverFile, std::uint8_t CoverType) {
    return fDataHandler->SetCoverFromFile(CoverFile, CoverType);
}
