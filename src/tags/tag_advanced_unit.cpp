#include "tag_advanced_unit.h"

#include "mediaformat_unit.h"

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
// before the values are reset for a removal; the formats without a writer stay a plain false.
void CheckReplaceable(const std::string& filename, const RMediaFormat& format) {
    if (format.tagwrite)
        FIO_checkreplace(filename);
}
} // namespace

TAdvancedTag::TAdvancedTag() : fDataHandler(std::make_unique<TAdvancedDatahandler>()) {
    cleanup(false);
}

TAdvancedTag::~TAdvancedTag() {
    cleanup(false);
    for (std::unique_ptr<ITagCodec>& codec : fCodecs)
        codec.reset();
    fDataHandler->ClearCovers();
}

ITagCodec& TAdvancedTag::CodecOf(const RMediaFormat& format) {
    std::unique_ptr<ITagCodec>& codec = fCodecs.at(static_cast<std::size_t>(format.tags));
    if (!codec)
        codec = MakeTagCodec(format.tags, *fDataHandler);
    return *codec;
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
        if (!CodecOf(MediaFormatOf(filename)).Load(filename, readbinaryobjects))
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
        if (!format.tagwrite)
            return false;
        return CodecOf(format).Save(filename,
                                    {.writeunicode = writeunicode, .progress = userprocesspointer});
    } catch (const std::exception& failure) {
        fDataHandler->fError = TagNotSavedText(filename, failure.what());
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
        if (!format.tagwrite)
            return false;
        ITagCodec& codec = CodecOf(format);
        if (codec.RemovalResetsValues())
            cleanup(false);
        return codec.Save(filename, {.keintag = true, .progress = userprocesspointer});
    } catch (const std::exception& failure) {
        fDataHandler->fError = TagNotSavedText(filename, failure.what());
        return false;
    }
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
