/*
 * Reads and writes the revision C record store layout. DbParseHeader checks a header's fixed byte
 * ranges in a fixed order and fills RDbHeader, and DbBuildHeader lays out the same ranges for a
 * new file. DbBuildRecord and DbRecordId produce a record's bytes. DbParseRecord splits a stored
 * record into its id, delete flag and raw value pieces, which DbDecodeValue then turns into UTF-8
 * text. The helpers in the anonymous namespace copy header byte ranges and turn single-byte text
 * into UTF-8 for values and error messages.
 */
#include "dbdyngridformat_unit.h"

#include "textutil_unit.h"
#include "translate_unit.h"
#include "unicode_util_unit.h"

#include <algorithm>
#include <cstring>

namespace {

// One character per byte, Windows-1252, for texts taken from header bytes and error texts.
std::string AnsiText(std::string_view bytes) {
    std::string text;
    // Every input byte gives at least one UTF-8 byte, so the input size is a lower bound for the
    // output.
    text.reserve(bytes.size());
    for (char byte : bytes)
        AppendUtf8(text, Windows1252ToCodePoint(static_cast<uint8_t>(byte)));
    return text;
}

std::string RevisionText(char revision) {
    // A zero revision byte yields an empty text, so an error message then ends right after its
    // label.
    return revision == 0 ? std::string() : AnsiText(std::string_view(&revision, 1));
}

// The bytes of [from, to) of the header without its zero bytes.
std::string NonZeroBytes(std::span<const uint8_t> header, std::size_t from, std::size_t to) {
    std::string bytes;
    // Offsets past the end of header count as absent, so a short span gives a shorter result
    // instead of a read out of range; the dropped zero bytes are the padding of the index, content
    // type and parameter areas.
    for (std::size_t index = from; index < to && index < header.size(); ++index)
        if (header[index] != 0)
            bytes.push_back(static_cast<char>(header[index]));
    return bytes;
}

// Unlike NonZeroBytes, this keeps zero bytes, so the DC and CC fields are taken whole and then
// judged only by the trim and the ten-digit check.
std::string AllBytes(std::span<const uint8_t> header, std::size_t from, std::size_t to) {
    std::string bytes;
    for (std::size_t index = from; index < to && index < header.size(); ++index)
        bytes.push_back(static_cast<char>(header[index]));
    return bytes;
}

// A string list's text: a line ends at CR LF, CR or LF; no empty line after the last end.
std::vector<std::string> SplitLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    std::size_t index = 0;
    while (index < text.size()) {
        const char c = text[index];
        // A CR directly followed by LF counts as one line end: "a\r\nb\n" gives "a" and "b", while
        // "a\n\nb" gives "a", an empty line and "b".
        if (c == '\r' || c == '\n') {
            lines.emplace_back(text.substr(start, index - start));
            if (c == '\r' && index + 1 < text.size() && text[index + 1] == '\n')
                ++index;
            start = index + 1;
        }
        ++index;
    }
    // Text after the last line end still forms a line; a text that ends with a line end adds none.
    if (start < text.size())
        lines.emplace_back(text.substr(start));
    return lines;
}

} // namespace

// The checks run in a fixed order, so each error message names the first problem: the minimum
// length of 15, the "#DB" mark, a non-zero revision byte at offset 15, a revision not older than
// C, the full 1024-byte length and finally exactly C. A header of 14 bytes fails with the size
// message before the mark is looked at.
bool DbParseHeader(std::span<const uint8_t> header, int64_t headerLength, RDbHeader& result,
                   std::string& error) {
    result = RDbHeader{};
    // Offsets beyond the span read as zero, so a span shorter than headerLength fails the mark or
    // revision check instead of being read past its end.
    const auto byteAt = [&](std::size_t index) -> uint8_t {
        return index < header.size() ? header[index] : 0;
    };
    if (headerLength < 15) {
        error = "Header ungültig (Size)";
        return false;
    }
    if (byteAt(0) != '#' || byteAt(1) != 'D' || byteAt(2) != 'B') {
        error = tr_("Dies ist keine gültige Datei! (HEADER)");
        return false;
    }
    const auto revision = static_cast<char>(byteAt(15));
    if (revision == 0) {
        error = tr_("Dies ist keine gültige Datei! (HEADER Rev)");
        return false;
    }
    // The revision byte is compared unsigned: 'A' or 'B' gets the conversion hint, while a byte
    // above 'C' passes here and is rejected by the exact check below, after the length check.
    if (static_cast<uint8_t>(revision) < static_cast<uint8_t>(kDbRevision)) {
        error = tr_("Es werden nur Dateien ab Revision C unterstützt, ältere Daten müssen für die "
                    "Verwendung konvertiert werden!");
        return false;
    }
    if (headerLength < kDbHeaderLength) {
        error = "Header ungültig (Size)";
        return false;
    }
    if (revision != kDbRevision) {
        error = tr_("Ungültige Dateirev: ") + RevisionText(revision);
        return false;
    }
    // Field layout: DC at bytes 17..26, CC at 28..37, index settings at 39..98, content type at
    // 100..159, parameter lines from 161 up to the header's length; the bytes at 16, 27, 38, 99
    // and 160 are not read.
    const std::string dc = DbAsciiUpper(TrimSpaceAndControls(AllBytes(header, 17, 27)));
    const std::string cc = DbAsciiUpper(TrimSpaceAndControls(AllBytes(header, 28, 38)));
    const std::string index = DbAsciiUpper(TrimSpaceAndControls(NonZeroBytes(header, 39, 99)));
    const std::string contenttype =
        DbAsciiUpper(TrimSpaceAndControls(NonZeroBytes(header, 100, 160)));
    // The parameter area is bounded by both headerLength and the span, so a span shorter than
    // headerLength just yields fewer lines.
    const std::string parameters =
        NonZeroBytes(header, 161,
                     static_cast<std::size_t>(
                         std::min<int64_t>(headerLength, static_cast<int64_t>(header.size()))));
    // Both counts must be exactly ten characters after trimming, and at least one index byte must
    // remain.
    if (dc.size() != kDbNumberWidth || cc.size() != kDbNumberWidth || index.empty()) {
        error = tr_("Dies ist keine gültige Datei! (HEADER CC/Einst)");
        return false;
    }
    if (!DbIsNumber(dc, &result.dc)) {
        error = tr_("Dies ist keine für diesen Betriebsmodus gültige Datei! (DC)");
        return false;
    }
    if (!DbIsNumber(cc, &result.cc)) {
        error = tr_("Dies ist keine für diesen Betriebsmodus gültige Datei! (CC)");
        return false;
    }
    // Checked before the table takes the column count, so that a damaged count cannot make the
    // table allocate columns that the header could never describe.
    if (static_cast<int64_t>(index.size()) != result.cc) {
        error = tr_("Interner Fehler, Indexeinstellungsfehler");
        return false;
    }
    result.revision = revision;
    result.indexeinstellungen.reserve(index.size());
    // Each index byte maps to one column and only '1' enables it: for cc 3 the bytes "101" give
    // true, false, true, and any other byte counts as disabled.
    for (char c : index)
        result.indexeinstellungen.push_back(c == '1');
    result.contenttype = AnsiText(contenttype);
    result.contentparameter = SplitLines(AnsiText(parameters));
    return true;
}

bool DbBuildHeader(int64_t cc, const Rindexeinstellungen& indexeinst, const std::string& ctype,
                   const std::vector<std::string>* cparameter, std::vector<uint8_t>& header,
                   std::string& error) {
    // Starting from 1024 zero bytes leaves every area not written below at zero, including the
    // gaps between fields and the padding after short values; DbParseHeader strips that padding
    // again.
    header.assign(static_cast<std::size_t>(kDbHeaderLength), 0);
    std::memcpy(header.data(), kDbFileIdentifier.data(), kDbFileIdentifier.size());
    header[15] = static_cast<uint8_t>(kDbRevision);
    // A new file has no record segments yet, so DC is ten zeros.
    std::memcpy(header.data() + kDbCountOffset, "0000000000", kDbNumberWidth);
    const std::string columns = DbRecordId(cc);
    std::memcpy(header.data() + 28, columns.data(), kDbNumberWidth);
    // Index settings beyond 60 columns are not written, since bytes 39..98 hold exactly 60.
    for (std::size_t column = 0; column < indexeinst.size() && column < kDbMaxColumns; ++column)
        header[39 + column] = indexeinst[column] ? '1' : '0';
    // The content type is trimmed and uppercased, as DbParseHeader also does, and cut to its
    // 60-byte area below.
    const TBytes typeBytes = TextLowBytes(DbAsciiUpper(TrimSpaceAndControls(ctype)));
    for (std::size_t index = 0; index < typeBytes.size() && index < 60; ++index)
        header[100 + index] = typeBytes[index];
    std::string parameterText;
    if (cparameter != nullptr)
        for (const std::string& line : *cparameter)
            // a control byte (0x02 above all) would cut the header short when it is read
            parameterText += cleanfield(line) + "\r\n";
    const TBytes parameterBytes = TextLowBytes(parameterText);
    // The parameters fill at most bytes 161..1022: 161 + 862 = 1023, so the last header byte
    // always stays zero.
    if (parameterBytes.size() > kDbParameterSpace) {
        error = tr_("Zu viele Parameter angegeben!");
        return false;
    }
    std::copy(parameterBytes.begin(), parameterBytes.end(), header.begin() + 161);
    return true;
}

// The head is the text before the first 0x05. Its sub-field 1 must be a ten-digit id and its
// sub-field 2 a single digit, and any digit but '0' marks the record deleted. The values are views
// into record, so record's storage must outlive result.
bool DbParseRecord(std::string_view record, char revision, int64_t segmentNumber, int64_t cc,
                   RDbRecord& result, std::string& error) {
    result.id = 0;
    result.deleted = false;
    result.values.clear();
    std::size_t pieceEnd = record.find(kDbFieldEnd);
    const std::string_view head = record.substr(0, pieceEnd);
    if (revision != kDbRevision) {
        error = tr_("Ungültige Dateirev: ") + RevisionText(revision);
        return false;
    }
    const std::string id = DbGetSubfield(head, 1);
    if (id.size() != kDbNumberWidth || !DbIsNumber(id, &result.id)) {
        error = "Lesefehler(Pos) bei " + std::to_string(segmentNumber) + " (" + AnsiText(id) + ")";
        return false;
    }
    const std::string flag = DbGetSubfield(head, 2);
    if (flag.size() != 1 || !DbIsNumber(flag)) {
        error = "Lesefehler(LoeschFlag) bei " + std::to_string(segmentNumber) + " (" +
                AnsiText(flag) + ")";
        return false;
    }
    result.deleted = flag != "0";
    // At most cc pieces are taken. Pieces beyond the column count are ignored, and a record with
    // fewer pieces leaves values shorter than cc.
    while (pieceEnd != std::string_view::npos && static_cast<int64_t>(result.values.size()) < cc) {
        const std::size_t start = pieceEnd + 1;
        pieceEnd = record.find(kDbFieldEnd, start);
        if (pieceEnd == std::string_view::npos) {
            // the last piece of a record always ends with 0x05; a piece without is kept as well
            if (start < record.size())
                result.values.push_back(record.substr(start));
            break;
        }
        result.values.push_back(record.substr(start, pieceEnd - start));
    }
    return true;
}

std::string DbDecodeValue(std::string_view piece) {
    // A marked value that is valid UTF-8 is returned without its mark; otherwise it is rebuilt
    // code point by code point through DecodeUtf8CodePoint.
    if (piece.starts_with(kDbUtf8Mark)) {
        const std::string_view text = piece.substr(kDbUtf8Mark.size());
        if (IsValidUtf8(text))
            return std::string(text);
        std::string repaired;
        const auto* data = reinterpret_cast<const uint8_t*>(text.data());
        std::size_t position = 0;
        while (position < text.size())
            AppendUtf8(repaired, DecodeUtf8CodePoint(data, text.size(), position));
        return repaired;
    }
    // Unmarked pure ASCII is the same in both encodings and is copied as is; a single byte of 0x80
    // or above makes the whole piece be read as Windows-1252.
    bool ascii = true;
    for (char c : piece)
        if (static_cast<uint8_t>(c) >= 0x80) {
            ascii = false;
            break;
        }
    return ascii ? std::string(piece) : AnsiText(piece);
}

std::string DbRecordId(int64_t id) {
    // Ids outside 0..9999999999 do not fit into ten digits: 42 becomes "0000000042", while -1 or
    // 10000000000 becomes "0000000000".
    if (id < 0 || id > 9999999999LL)
        return "0000000000";
    std::string digits = std::to_string(id);
    return std::string(kDbNumberWidth - digits.size(), '0') + digits;
}

std::string DbBuildRecord(int64_t id, char flag, const dbrowdata& values) {
    // The length is exact: 12 head bytes plus the 0x05, then per value 3 mark bytes, the value and
    // its 0x05, so values {"ab"} give 13 + 6 = 19 bytes.
    std::size_t length = kDbHeadLength + 1;
    for (const std::string& value : values)
        length += kDbUtf8Mark.size() + value.size() + 1;
    std::string record;
    record.reserve(length);
    record += DbRecordId(id);
    record += kDbSubSeparator;
    record += flag;
    record += kDbFieldEnd;
    for (const std::string& value : values) {
        // Every value is written behind the UTF-8 mark, so DbDecodeValue never reads a value
        // written here as Windows-1252.
        record += kDbUtf8Mark;
        record += value;
        record += kDbFieldEnd;
    }
    return record;
}
