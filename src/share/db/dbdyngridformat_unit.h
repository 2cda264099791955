#pragma once

#include "dbdyngridbase_unit.h"
#include "dbdyngridsubfield_unit.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The on-disk format of a record store file.
//
// A 1024-byte header (revision C), then record segments: each one byte 0x02 and the record's
// bytes: a ten-digit id, TAB, the delete flag ("0" live, "1" deleted), 0x05, then per column
// EF BB BF, the value in UTF-8 and 0x05; zero bytes pad a record written into a longer free
// segment. All numbers are ASCII digits.

inline constexpr std::string_view kDbFileIdentifier = "#DB";
inline constexpr std::string_view kDbFileExtension = ".db";
inline constexpr int64_t kDbHeaderLength = 1024;
inline constexpr char kDbRevision = 'C';
inline constexpr int kDbNumberWidth = 10;
inline constexpr int kDbMaxColumns = 60; // index settings and content type: 60 bytes each
inline constexpr std::size_t kDbParameterSpace = 862;
inline constexpr int64_t kDbCountOffset = 17; // DC: record segments, live and deleted
inline constexpr char kDbRecordStart = '\x02';
inline constexpr char kDbFieldEnd = '\x05';
inline constexpr std::string_view kDbUtf8Mark = "\xEF\xBB\xBF";
inline constexpr std::size_t kDbFileChunk = 1048577;  // Rdbfilebuf: files are read in chunks
inline constexpr int64_t kDbMaxRecordLength = 102400; // Rdbdsbuf - 1: head and padding included
inline constexpr int kDbFewestRecordBytes = 16; // a segment with fewer non-zero bytes is no record
// The flag byte of a record lies behind the id and the TAB.
inline constexpr int64_t kDbFlagOffset = kDbNumberWidth + 1;
inline constexpr int64_t kDbHeadLength = kDbNumberWidth + 2;

// What a header holds.
struct RDbHeader {
    char revision = 0;
    int64_t dc = 0; // record segments, live and deleted
    int64_t cc = 0; // columns
    Rindexeinstellungen indexeinstellungen;
    std::string contenttype;
    std::vector<std::string> contentparameter; // name=value lines
};

// Reads a header (headerverarbeiten). header holds the first bytes of everything before the
// file's first 0x02 (at least its first 1024 when there are so many), headerLength the length of
// all of it. False with the format's error text.
bool DbParseHeader(std::span<const uint8_t> header, int64_t headerLength, RDbHeader& result,
                   std::string& error);

// Builds the 1024 header bytes of a new file (no records yet). False with "Zu viele Parameter
// angegeben!" when the parameter lines need more than 862 bytes.
bool DbBuildHeader(int64_t cc, const Rindexeinstellungen& indexeinst, const std::string& ctype,
                   const std::vector<std::string>* cparameter, std::vector<uint8_t>& header,
                   std::string& error);

// One record segment's non-zero bytes (without its 0x02), parsed (dsverarbeiten). segmentNumber
// counts records from 1 for the error texts; revision is that of the file's header. values gets
// the pieces behind the head, at most cc of them, as raw bytes (see DbDecodeValue).
struct RDbRecord {
    int64_t id = 0;
    bool deleted = false;
    std::vector<std::string_view> values;
};
bool DbParseRecord(std::string_view record, char revision, int64_t segmentNumber, int64_t cc,
                   RDbRecord& result, std::string& error);

// A stored value as text: UTF-8 behind EF BB BF (broken sequences become U+FFFD), else a
// Windows-1252 value of an older writer.
std::string DbDecodeValue(std::string_view piece);

// The record's bytes behind its 0x02, without padding; flag '0' or '1'.
std::string DbBuildRecord(int64_t id, char flag, const dbrowdata& values);
// Ten digits with leading zeros; "0000000000" for an id that does not fit.
std::string DbRecordId(int64_t id);
