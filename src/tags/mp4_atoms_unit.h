#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

// The atom tree of an MP4 file checked before TagLib sees it. TagLib trusts an atom's size only
// against the file and a chunk-offset table's entry count not at all: a save rewrites every
// entry the count claims, so a small file claiming 2^30 entries keeps it busy for minutes.
//
// The walk descends into the atoms TagLib descends into (moov, trak, mdia, minf, stbl, stsd,
// udta, meta, ilst, moof, traf) and reads only their headers and the tables' counts; it
// nests at most kMp4MaxDepth deep and keeps no state on the call stack.

// Reads up to into.size() bytes at offset; returns how many were read (fewer only at the end).
using TMp4ReadAt = std::function<std::size_t(std::uint64_t offset, std::span<std::uint8_t> into)>;

inline constexpr int kMp4MaxDepth = 32;

// Why the atoms of a file of fileSize bytes cannot be trusted (a translated text naming the
// atom and its byte offset), or nothing when every atom lies within its parent and the file,
// every header is whole, and every stco / co64 table holds the entries it claims. Fewer than 8
// bytes after the last atom of a level (padding, QuickTime's zero terminator) and a zero size
// (at the top: up to the end of the file; inside: the end of the list) are accepted as TagLib
// reads them. Raises only what readAt raises.
std::optional<std::string> Mp4AtomFault(std::uint64_t fileSize, const TMp4ReadAt& readAt);

// The same over bytes in memory.
std::optional<std::string> Mp4AtomFault(std::span<const std::uint8_t> bytes);
