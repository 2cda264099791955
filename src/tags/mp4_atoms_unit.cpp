#include "mp4_atoms_unit.h"

#include "byteorder_unit.h"
#include "translate_unit.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

namespace {

using TName = std::array<std::uint8_t, 4>;

bool Is(const TName& name, std::string_view text) {
    return std::equal(
        name.begin(), name.end(), text.begin(), text.end(),
        [](std::uint8_t byte, char wanted) { return byte == static_cast<std::uint8_t>(wanted); });
}

// The atoms whose children TagLib reads as atoms.
bool IsContainer(const TName& name) {
    constexpr std::string_view kContainers[] = {"moov", "udta", "mdia", "meta", "ilst", "stbl",
                                                "minf", "moof", "traf", "trak", "stsd"};
    return std::any_of(std::begin(kContainers), std::end(kContainers),
                       [&name](std::string_view container) { return Is(name, container); });
}

// A name as it may be shown: printable ASCII and the copyright sign of iTunes' names, '?' for
// any other byte.
std::string NameText(const TName& name) {
    std::string text;
    for (const std::uint8_t byte : name) {
        if (byte >= 0x20 && byte < 0x7F)
            text += static_cast<char>(byte);
        else if (byte == 0xA9)
            text += "\u00A9";
        else
            text += '?';
    }
    return text;
}

// text (translated) with the atom's name and offset for its first two placeholders.
std::string Fault(std::string text, const TName& name, std::uint64_t offset,
                  const std::string& third = {}, const std::string& fourth = {}) {
    return FormatText(std::move(text), {NameText(name), std::to_string(offset), third, fourth});
}

// One level of the walk: the atoms from pos to end.
struct RLevel {
    std::uint64_t pos;
    std::uint64_t end;
    bool top;
};

} // namespace

std::optional<std::string> Mp4AtomFault(std::uint64_t fileSize, const TMp4ReadAt& readAt) {
    std::vector<RLevel> levels = {{0, fileSize, true}};
    while (!levels.empty()) {
        RLevel& level = levels.back();
        if (level.end - level.pos < 8) {
            levels.pop_back(); // the end, or padding too short for an atom
            continue;
        }
        const std::uint64_t at = level.pos;
        const std::uint64_t room = level.end - at;
        std::array<std::uint8_t, 16> head{};
        const std::span<const std::uint8_t> header(
            head.data(), readAt(at, std::span(head).first(std::min<std::uint64_t>(room, 16))));
        TName name{};
        if (header.size() >= 8)
            std::copy_n(header.begin() + 4, 4, name.begin());
        else
            return Fault(tr_("Atom „%s“ bei Byte %s reicht über das Dateiende hinaus"), name, at);
        const std::uint32_t size32 = *ReadU32BE(header, 0);
        std::uint64_t size = size32;
        std::uint64_t headerSize = 8;
        if (size32 == 1) {
            const std::optional<std::uint64_t> size64 = ReadU64BE(header, 8);
            if (!size64)
                return Fault(tr_("Atom „%s“ bei Byte %s ist kürzer als sein Kopf"), name, at);
            size = *size64;
            headerSize = 16;
        } else if (size32 == 0) {
            // TagLib reads a zero size at any depth as "up to the end of the file": a container
            // or an offset table of size zero inside another atom reaches beyond it there (and is
            // refused below). Any other atom of size zero ends its list here, and ends TagLib's
            // reading of the whole file.
            if (!level.top && !IsContainer(name) && !Is(name, "stco") && !Is(name, "co64")) {
                levels.pop_back();
                continue;
            }
            size = fileSize - at;
        }
        if (size < headerSize)
            return Fault(tr_("Atom „%s“ bei Byte %s ist kürzer als sein Kopf"), name, at);
        if (size > room)
            return Fault(level.top ? tr_("Atom „%s“ bei Byte %s reicht über das Dateiende hinaus")
                                   : tr_("Atom „%s“ bei Byte %s reicht über das Atom hinaus, in "
                                         "dem es steht"),
                         name, at);
        level.pos += size;

        const bool offsets32 = Is(name, "stco");
        if (offsets32 || Is(name, "co64")) {
            // version and flags, the entry count, the entries
            std::array<std::uint8_t, 4> count{};
            if (size - headerSize < 8 || readAt(at + headerSize + 4, count) != count.size())
                return Fault(tr_("Atom „%s“ bei Byte %s ist kürzer als sein Kopf"), name, at);
            const std::uint64_t entries = *ReadU32BE(count, 0);
            const std::uint64_t fits = (size - headerSize - 8) / (offsets32 ? 4 : 8);
            if (entries > fits)
                return Fault(tr_("Tabelle „%s“ bei Byte %s nennt %s Einträge, ihr Atom fasst %s"),
                             name, at, std::to_string(entries), std::to_string(fits));
            continue;
        }
        if (!IsContainer(name))
            continue;
        std::uint64_t skip = 0;
        if (Is(name, "stsd")) {
            skip = 8; // version, flags and entry count
        } else if (Is(name, "meta")) {
            // A full atom (version and flags) in MP4, a plain container in QuickTime files: told,
            // as TagLib tells it, by the name of the first child.
            TName child{};
            const bool named = size - headerSize >= 8 && readAt(at + headerSize + 4, child) == 4;
            skip = 4;
            for (const std::string_view plain : {"hdlr", "ilst", "mhdr", "ctry", "lang"}) {
                if (named && Is(child, plain))
                    skip = 0;
            }
        }
        if (size - headerSize < skip)
            return Fault(tr_("Atom „%s“ bei Byte %s ist kürzer als sein Kopf"), name, at);
        if (levels.size() > static_cast<std::size_t>(kMp4MaxDepth))
            return Fault(tr_("Atom „%s“ bei Byte %s ist zu tief verschachtelt"), name, at);
        levels.push_back({at + headerSize + skip, at + size, false});
    }
    return std::nullopt;
}

std::optional<std::string> Mp4AtomFault(std::span<const std::uint8_t> bytes) {
    return Mp4AtomFault(bytes.size(), [bytes](std::uint64_t offset, std::span<std::uint8_t> into) {
        if (offset >= bytes.size())
            return std::size_t{0};
        const std::size_t count =
            static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), bytes.size() - offset));
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), count, into.begin());
        return count;
    });
}
