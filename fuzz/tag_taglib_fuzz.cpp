// Arbitrary bytes as an MP4 file through TagLib and our MP4 reader, and as an Ogg file through our
// Vorbis and Opus comment reader (pictures included) and through TagLib's Ogg parsing, which a
// save runs over the user's file: nothing reads outside its data, and what is read is usable.
#include "tag_advanced_datahandler_unit.h"
#include "tag_advanced_taglib_unit.h"
#include "tag_advanced_vorbis_unit.h"

#include <taglib/opusfile.h>
#include <taglib/tbytevector.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/vorbisfile.h>
#include <taglib/xiphcomment.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

namespace {

void Require(bool condition) {
    if (!condition)
        std::abort();
}

TagLib::ByteVector Vector(std::span<const std::uint8_t> bytes) {
    return TagLib::ByteVector(reinterpret_cast<const char*>(bytes.data()),
                              static_cast<unsigned>(bytes.size()));
}

// TagLib's view of an Ogg stream: every field and picture it parsed can be read.
template <typename TFile> void TagLibOgg(std::span<const std::uint8_t> bytes) {
    TagLib::ByteVector data = Vector(bytes);
    TagLib::ByteVectorStream stream(data);
    TFile file(&stream, false);
    if (!file.isValid() || file.tag() == nullptr)
        return;
    const TagLib::Ogg::FieldListMap& fields = file.tag()->fieldListMap();
    for (auto field = fields.begin(); field != fields.end(); ++field)
        Require(!field->first.isEmpty());
    for (TagLib::FLAC::Picture* picture : file.tag()->pictureList())
        Require(picture->data().size() <= bytes.size() * 3 / 4 + 3);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static TAdvancedDatahandler* handler = new TAdvancedDatahandler();
    const std::span<const std::uint8_t> bytes(data, size);
    SilenceTagLib();

    // MP4 through TagLib into our fields.
    handler->cleanup(false);
    {
        TagLib::ByteVector vector = Vector(bytes);
        TagLib::ByteVectorStream stream(vector);
        // Atoms that cannot be trusted reach neither TagLib nor the handler.
        if (LoadMp4Tag(stream, *handler))
            Require(!handler->ftagpresent && handler->fMoreTags.empty() &&
                    handler->fCovers.empty());
    }
    for (const RAdvancedRawTag& item : handler->fMoreTags) {
        // Damaged atoms may give an item without a name; it is kept like any other.
        Require(item.frametype == tt_mp4);
        Require(item.framewertraw ==
                TBytes(item.framewertString.begin(), item.framewertString.end()));
    }
    for (const RCover& cover : handler->fCovers)
        Require(!cover.CoverStream.empty() && cover.CoverStream.size() <= size);

    // Ogg through our reader: comments, and pictures from their Base64 form.
    if (const std::optional<ROggCommentPacket> packet = OggCommentPacket(bytes)) {
        Require(packet->codec != TOggCodec::Unknown);
        Require(packet->data.size() <= size);
        const RVorbisCommentList list = ParseVorbisCommentData(packet->data);
        const RFlacStoredTag split = SplitVorbisPictures(list.comments);
        Require(split.comments.size() + split.pictures.size() == list.comments.size());
        for (const RFlacStoredPicture& picture : split.pictures) {
            Require(!picture.cover.CoverStream.empty());
            Require(picture.cover.CoverStream.size() < picture.block.size());
        }
    }
    if (OggStreamCodec(bytes) == TOggCodec::Opus)
        TagLibOgg<TagLib::Ogg::Opus::File>(bytes);
    else
        TagLibOgg<TagLib::Ogg::Vorbis::File>(bytes);
    return 0;
}
