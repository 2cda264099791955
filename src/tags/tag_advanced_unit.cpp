#include "tag_advanced_unit.h"

#include "filetype_unit.h"
#include "tag_advanced_id3_unit.h"
#include "tag_advanced_midi_unit.h"
#include "tag_advanced_taglib_unit.h"
#include "tag_advanced_vorbis_unit.h"
#include "tag_advanced_wav_unit.h"
#include "tag_advanced_wma_unit.h"

#include <exception>
#include <filesystem>

namespace {
// The formats whose tags TagLib writes.
bool IsMp4File(const std::string& filename) {
    return FileExtInList(filename, ".M4A,.M4B,.MP4,");
}

bool IsOggFile(const std::string& filename) {
    return FileExtInList(filename, ExtListOGG) || FileExtInList(filename, ".OGA,.OPUS,");
}

RTagtyp TagLibTagtyp(const std::string& filename) {
    return IsMp4File(filename) ? tt_mp4 : tt_vorbis;
}

bool IsID3File(const std::string& filename) {
    return !IsMp4File(filename) &&
           (FileExtInList(filename, ExtListMP3) || FileExtInList(filename, ExtListMP2) ||
            FileExtInList(filename, ExtListAAC));
}

bool IsWmaFile(const std::string& filename) {
    return FileExtInList(filename, ExtListWMA) || FileExtInList(filename, ExtListWMV);
}

bool IsFlacFile(const std::string& filename) {
    return FileExtInList(filename, ExtListFLAC);
}

bool FileExists(const std::string& filename) {
    std::error_code error;
    return std::filesystem::exists(filename, error);
}

std::string NotFoundText(const std::string& filename) {
    return filename + " Datei wurde nicht gefunden";
}

// A file that may not be replaced (no write permission, another owner, hard links) is refused
// before a writer copies anything; the formats without a writer stay a plain false.
void CheckReplaceable(const std::string& filename) {
    if (IsID3File(filename) || IsWmaFile(filename) || IsFlacFile(filename))
        FIO_checkreplace(filename);
}
} // namespace

TAdvancedTag::TAdvancedTag()
    : fDataHandler(std::make_unique<TAdvancedDatahandler>()),
      fID3(std::make_unique<TAdvancedID3>(*fDataHandler)),
      fMIDI(std::make_unique<TAdvancedMIDI>(*fDataHandler)),
      fTagLib(std::make_unique<TAdvancedTagLib>(*fDataHandler)),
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
    fTagLib.reset();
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
    if (IsMp4File(filename) || IsOggFile(filename))
        return {.supportread = true, .supportwrite = true, .supportcover = true};
    if (IsID3File(filename))
        return {
            .supportread = true, .supportwrite = true, .supportcover = true, .supportrating = true};
    if (IsWmaFile(filename))
        return {.supportread = true, .supportwrite = true, .supportrating = true};
    if (IsFlacFile(filename))
        return {.supportread = true, .supportwrite = true, .supportcover = true};
    if (FileExtInList(filename, ExtListMID) || FileExtInList(filename, ExtListWAV))
        return {.supportread = true};
    return {};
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
        if (IsID3File(filename) && !fID3->loadfromfile_id3v2(filename, tt_id3v2, readbinaryobjects))
            return false;
        if (IsWmaFile(filename) && !fWMA->loadfromfile_wma(filename, tt_wma))
            return false;
        if (IsOggFile(filename) && !fVORBIS->loadfromfile_vorbis(filename, tt_vorbis))
            return false;
        if (IsMp4File(filename) && !fTagLib->loadfromfile_mp4(filename))
            return false;
        if (FileExtInList(filename, ExtListMID) && !fMIDI->loadfromfile_midi(filename, tt_midi))
            return false;
        if (FileExtInList(filename, ExtListWAV) && !fWAV->loadfromfile_wav(filename, tt_wav))
            return false;
        if (IsFlacFile(filename) && !fVORBIS->loadfromfile_vorbis(filename, tt_flac))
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
    bool written = false;
    try {
        CheckReplaceable(filename);
        if (IsID3File(filename)) {
            if (!fID3->savetofile_id3v2(filename, false, userprocesspointer, writeunicode))
                return false;
            written = true;
        }
        if (IsWmaFile(filename)) {
            if (!fWMA->savetofile_wma(filename, false))
                return false;
            written = true;
        }
        if (IsFlacFile(filename))
            return fVORBIS->savetofile_vorbis(filename, false, tt_flac, userprocesspointer);
        if (IsMp4File(filename) || IsOggFile(filename))
            return fTagLib->savetofile_taglib(filename, false, TagLibTagtyp(filename),
                                              userprocesspointer);
        // WAV and MIDI stay read only.
    } catch (const std::exception& failure) {
        fDataHandler->fError = std::string(failure.what()) + " (savetofile)";
        return false;
    }
    return written;
}

bool TAdvancedTag::kill(const std::string& filename, const PcbTagUserProcess& userprocesspointer) {
    fDataHandler->fError.clear();
    if (!FileExists(filename)) {
        fDataHandler->fError = NotFoundText(filename);
        return false;
    }
    bool written = false;
    try {
        CheckReplaceable(filename);
        if (IsID3File(filename)) {
            cleanup(false);
            if (!fID3->savetofile_id3v2(filename, true, userprocesspointer, false))
                return false;
            written = true;
        }
        if (IsWmaFile(filename)) {
            // Deletes every attribute that carries a field (a save leaves unchanged fields alone).
            cleanup(false);
            if (!fWMA->savetofile_wma(filename, true))
                return false;
            written = true;
        }
        if (IsFlacFile(filename))
            return fVORBIS->savetofile_vorbis(filename, true, tt_flac, userprocesspointer);
        if (IsMp4File(filename) || IsOggFile(filename))
            return fTagLib->savetofile_taglib(filename, true, TagLibTagtyp(filename),
                                              userprocesspointer);
    } catch (const std::exception& failure) {
        fDataHandler->fError = std::string(failure.what()) + " (kill)";
        return false;
    }
    return written;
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
