#include "tag_codec_unit.h"

#include "mediaformat_unit.h"
#include "tag_advanced_id3_unit.h"
#include "tag_advanced_midi_unit.h"
#include "tag_advanced_taglib_unit.h"
#include "tag_advanced_vorbis_unit.h"
#include "tag_advanced_wav_unit.h"
#include "tag_advanced_wma_unit.h"
#include "translate_unit.h"

#include <exception>

std::string TagNotSavedText(const std::string& /*filename*/, const std::string& failure) {
    // The file is named by the failure where it is about the file, and by whoever shows the text
    // beside the file; a failure of the change journal is about the journal, not this file.
    return FormatText(tr_("Tag nicht geschrieben: %s"), {failure});
}

bool ITagCodec::Save(const std::string& filename, const RTagSaveRequest& request) {
    TAdvancedDatahandler& handler = fDataHandler;
    handler.fError.clear();
    if (!Writes())
        return false;
    try {
        // Removing the tag writes nothing that was loaded: no load to be checked against.
        TTagFileSave save(filename,
                          request.keintag ? std::nullopt : handler.LoadedIdentity(filename),
                          TTagWriter::Advanced);
        Write(save, request);
        if (save.Replacement())
            handler.RememberSave(filename, save.Replacement());
        return true;
    } catch (const std::exception& failure) {
        handler.fError = TagNotSavedText(filename, failure.what());
        return false;
    }
}

void ITagCodec::Write(TTagFileSave& /*save*/, const RTagSaveRequest& /*request*/) {
    throw ETagFileError("no writer");
}

namespace {
// A file of a format whose tag this system does not read: no tag, nothing written.
class TNoTagCodec : public ITagCodec {
public:
    using ITagCodec::ITagCodec;
    bool Load(const std::string& /*filename*/, bool /*readbinaryobjects*/) override { return true; }
};

// Ogg Vorbis and Opus: our own reader, TagLib's writer.
class TOggTagCodec : public ITagCodec {
public:
    explicit TOggTagCodec(TAdvancedDatahandler& dataHandler)
        : ITagCodec(dataHandler), fReader(dataHandler, tt_vorbis), fWriter(dataHandler, tt_vorbis) {
    }
    bool Load(const std::string& filename, bool readbinaryobjects) override {
        return fReader.Load(filename, readbinaryobjects);
    }
    bool Writes() const override { return true; }
    void Write(TTagFileSave& save, const RTagSaveRequest& request) override {
        fWriter.Write(save, request);
    }

private:
    TAdvancedVORBIS fReader;
    TAdvancedTagLib fWriter;
};
} // namespace

std::unique_ptr<ITagCodec> MakeTagCodec(RTagCodec format, TAdvancedDatahandler& dataHandler) {
    switch (format) {
    case RTagCodec::id3v2:
        return std::make_unique<TAdvancedID3>(dataHandler);
    case RTagCodec::vorbis_flac:
        return std::make_unique<TAdvancedVORBIS>(dataHandler, tt_flac);
    case RTagCodec::vorbis_ogg:
        return std::make_unique<TOggTagCodec>(dataHandler);
    case RTagCodec::mp4:
        return std::make_unique<TAdvancedTagLib>(dataHandler, tt_mp4);
    case RTagCodec::asf:
        return std::make_unique<TAdvancedWMA>(dataHandler);
    case RTagCodec::riff_info:
        return std::make_unique<TAdvancedWav>(dataHandler);
    case RTagCodec::midi:
        return std::make_unique<TAdvancedMIDI>(dataHandler);
    case RTagCodec::none:
        break;
    }
    return std::make_unique<TNoTagCodec>(dataHandler);
}
