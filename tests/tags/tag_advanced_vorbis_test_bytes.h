/*
 * Builds raw bytes for hand-made Ogg Vorbis and FLAC test files. Ascii, Cat, LE32 and BE32 are the
 * pieces the other builders join. CommentData makes the comment payload, which VorbisCommentPacket
 * wraps for Ogg or FlacBlock wraps for FLAC, and OggPages lays a list of packets out as pages.
 * Each call returns a new vector.
 */
#pragma once

// Byte builders for hand-made Ogg Vorbis and FLAC files in the Vorbis comment tests.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace vorbistest {

using Bytes = std::vector<std::uint8_t>;

inline Bytes Ascii(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Least significant byte first, each cast keeping the low 8 bits of its shift: 0x01020304 gives 04
// 03 02 01.
inline Bytes LE32(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

inline Bytes BE32(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
            static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

// Vendor, count (the number of comments unless given), comments.
inline Bytes CommentData(const std::vector<std::string>& comments,
                         std::optional<std::uint32_t> count = std::nullopt,
                         const std::string& vendor = "test vendor") {
    // The count comes from the optional when one is given, so it may disagree with the entries
    // written: two comments with a count of 5 still write only two entries.
    Bytes data = Cat({LE32(static_cast<std::uint32_t>(vendor.size())), Ascii(vendor),
                      LE32(count.value_or(static_cast<std::uint32_t>(comments.size())))});
    for (const std::string& comment : comments)
        data = Cat({data, LE32(static_cast<std::uint32_t>(comment.size())), Ascii(comment)});
    return data;
}

inline Bytes FlacBlock(std::uint8_t type, const Bytes& data, bool last = false) {
    const auto length = static_cast<std::uint32_t>(data.size());
    // Bit 7 of the type byte marks the last block, and the length takes three big-endian bytes, so
    // length bits above 24 are dropped: type 4 with 100 bytes, last, gives 84 00 00 64.
    return Cat({{static_cast<std::uint8_t>(type | (last ? 0x80 : 0)),
                 static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 8),
                 static_cast<std::uint8_t>(length)},
                data});
}

inline Bytes StreamInfo() {
    Bytes info(34);
    for (std::size_t index = 0; index < info.size(); ++index)
        info[index] = static_cast<std::uint8_t>(0x10 + index);
    return FlacBlock(0, info);
}

inline Bytes PictureData(std::uint32_t type, const std::string& mime,
                         const std::string& description, const Bytes& picture,
                         std::uint32_t width = 0, std::uint32_t height = 0,
                         std::uint32_t depth = 0) {
    // Numbers are big-endian and each text follows its length; width, height and depth default to
    // zero.
    return Cat({BE32(type), BE32(static_cast<std::uint32_t>(mime.size())), Ascii(mime),
                BE32(static_cast<std::uint32_t>(description.size())), Ascii(description),
                BE32(width), BE32(height), BE32(depth), BE32(0),
                BE32(static_cast<std::uint32_t>(picture.size())), picture});
}

// Stand-in audio frames: a frame sync, then a pattern.
inline Bytes Audio(std::size_t size) {
    Bytes audio(size);
    for (std::size_t index = 0; index < size; ++index)
        audio[index] = static_cast<std::uint8_t>(index * 7 + index / 251);
    if (size >= 2) {
        audio[0] = 0xFF;
        audio[1] = 0xF8;
    }
    return audio;
}

// A 2 x 2 pixel, 24-bit BMP.
inline Bytes TinyBmp() {
    Bytes bmp = Cat({Ascii("BM"),
                     LE32(70),
                     LE32(0),
                     LE32(54),
                     LE32(40),
                     LE32(2),
                     LE32(2),
                     {1, 0, 24, 0},
                     LE32(0),
                     LE32(16),
                     LE32(2835),
                     LE32(2835),
                     LE32(0),
                     LE32(0)});
    const Bytes rows = {0, 0, 255, 0, 255, 0, 0, 0, 255, 0, 0, 255, 255, 255, 0, 0};
    return Cat({bmp, rows});
}

// Ogg pages of one logical stream: packets laced into segments, at most segmentsPerPage
// segments per page. The first packet gets a page of its own (as Vorbis asks). No checksums.
inline std::vector<Bytes> OggPages(std::uint32_t serial, const std::vector<Bytes>& packets,
                                   std::size_t segmentsPerPage) {
    std::vector<Bytes> pages;
    std::uint32_t sequence = 0;
    Bytes segments;
    Bytes body;
    // continued marks that the page being filled begins inside a packet; flush sets it from
    // pageEndsInPacket after writing each page.
    bool continued = false;
    bool pageEndsInPacket = false;
    // A page is the capture pattern, version 0, flags, a zero granule position, serial, sequence
    // number, a zero checksum, segment count, lacing values and body. With no segments collected,
    // flush writes nothing.
    const auto flush = [&] {
        if (segments.empty())
            return;
        Bytes page = Cat({Ascii("OggS"),
                          {0, static_cast<std::uint8_t>(continued ? 1 : 0)},
                          Bytes(8, 0),
                          LE32(serial),
                          LE32(sequence++),
                          LE32(0),
                          {static_cast<std::uint8_t>(segments.size())},
                          segments,
                          body});
        // Only the first page written gets the value 2 added to its flag byte; the continuation
        // value 1 can share that byte.
        if (pages.empty())
            page[5] |= 2; // beginning of stream
        pages.push_back(page);
        // A page cut right after a 255-byte segment leaves its packet open, so the next page is
        // marked as continued.
        continued = pageEndsInPacket;
        segments.clear();
        body.clear();
    };
    for (std::size_t index = 0; index < packets.size(); ++index) {
        const Bytes& packet = packets[index];
        std::size_t offset = 0;
        while (true) {
            // Lacing: a segment holds up to 255 bytes and one shorter ends the packet, so 600
            // bytes lace as 255, 255, 90 and exactly 510 as 255, 255, 0. An empty packet is a
            // single 0.
            const std::size_t part = std::min<std::size_t>(255, packet.size() - offset);
            segments.push_back(static_cast<std::uint8_t>(part));
            body.insert(body.end(), packet.begin() + static_cast<std::ptrdiff_t>(offset),
                        packet.begin() + static_cast<std::ptrdiff_t>(offset + part));
            offset += part;
            const bool packetEnds = part < 255;
            pageEndsInPacket = !packetEnds;
            // The page is cut as soon as it holds segmentsPerPage segments, even in the middle of
            // a packet.
            if (segments.size() == segmentsPerPage)
                flush();
            if (packetEnds)
                break;
        }
        // Gives the first packet a page of its own; if the segment limit has just flushed,
        // segments is empty and this adds nothing.
        if (index == 0)
            flush();
    }
    pageEndsInPacket = false;
    flush();
    return pages;
}

inline Bytes VorbisIdentification() {
    return Cat({{1}, Ascii("vorbis"), Bytes(23, 0)});
}

inline Bytes VorbisCommentPacket(const Bytes& commentData) {
    return Cat({{3}, Ascii("vorbis"), commentData, {1}});
}

// The packet is 1 + 6 + 600 = 607 bytes, laced as 255, 255, 97, so a small segmentsPerPage splits
// it across pages.
inline Bytes VorbisSetup() {
    return Cat({{5}, Ascii("vorbis"), Bytes(600, 0x55)});
}

} // namespace vorbistest
