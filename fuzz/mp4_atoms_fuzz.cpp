// Arbitrary bytes as an MP4 file's atoms: the walk asks only for bytes inside the file and reads
// no more than a few bytes per atom, and a file it lets through is saved by TagLib in memory (a
// title set, every chunk offset rewritten) with work that grows with the file, not with what
// its tables claim (a save that keeps going shows as a timeout).
#include "mp4_atoms_unit.h"
#include "tag_advanced_taglib_unit.h"

#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/tbytevector.h>
#include <taglib/tbytevectorstream.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

namespace {

void Require(bool condition) {
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    SilenceTagLib();
    const std::span<const std::uint8_t> bytes(data, size);
    std::uint64_t asked = 0;
    const std::optional<std::string> fault = Mp4AtomFault(size, [&](std::uint64_t offset,
                                                                    std::span<std::uint8_t> into) {
        Require(offset <= size && into.size() <= size - offset);
        asked += into.size();
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), into.size(), into.begin());
        return into.size();
    });
    // Atom headers never overlap, and each atom is read at most 20 bytes.
    Require(asked <= 20 * (size / 8 + 1));
    Require(fault == Mp4AtomFault(bytes));
    if (fault) {
        Require(!fault->empty());
        return 0;
    }

    TagLib::ByteVector vector(reinterpret_cast<const char*>(data), static_cast<unsigned>(size));
    TagLib::ByteVectorStream stream(vector);
    TagLib::MP4::File file(&stream, true);
    if (!file.isValid() || file.tag() == nullptr)
        return 0;
    file.tag()->setTitle("Titel");
    file.save();
    return 0;
}
