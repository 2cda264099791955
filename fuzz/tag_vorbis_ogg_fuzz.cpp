// Arbitrary bytes as the start of an Ogg file, and as bare Vorbis comment data: the page walk and
// the comment parser stay within their data and give only usable comments.
#include "tag_advanced_vorbis_unit.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

namespace {

void Require(bool condition) {
    if (!condition)
        std::abort();
}

void CheckComments(std::span<const std::uint8_t> data) {
    const RVorbisCommentList list = ParseVorbisCommentData(data);
    Require(list.size >= 0 && static_cast<std::size_t>(list.size) <= data.size());
    Require(list.comments.size() <= kVorbisMaxComments);
    for (const RVorbisComment& comment : list.comments) {
        Require(!comment.name.empty() && !comment.value.empty());
        Require(comment.raw.size() == static_cast<std::size_t>(comment.length));
        Require(comment.length > 0 &&
                comment.length <= static_cast<std::int32_t>(kVorbisMaxCommentLength));
        Require(static_cast<std::size_t>(comment.offset) + 4 + comment.raw.size() <= data.size());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    CheckComments(bytes);
    if (const auto commentData = OggVorbisCommentData(bytes)) {
        Require(commentData->size() <= size);
        CheckComments(*commentData);
    }
    return 0;
}
