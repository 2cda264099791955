/*
 * Decides from a request head how its body is framed (none, a length, or chunked), and finds where
 * a chunked body ends as it arrives. ReadRequestFraming checks line breaks, the shape of each
 * header line and the Expect, Transfer-Encoding and Content-Length headers. It refuses with a
 * status and reason at the first ambiguity. ScanChunks is called again each time more bytes come,
 * with the same `scanned` offset, which it moves past each complete chunk. It reports More, Whole
 * with the end offset, or Broken.
 */
#include "service_framing_unit.h"

#include "textutil_unit.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace {

// The sizes are compared first, so std::equal only ever walks ranges of equal length.
bool SameNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// A token character of a header name.
bool IsTokenChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Line ends are CR LF only, and no NUL: a lone CR or LF is a line end to some readers and none to
// others.
bool HasStrayLineBreak(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\0')
            return true;
        // A CR as the text's very last byte counts as stray here; only HasStrayLineBreakSoFar lets
        // it wait for its LF.
        if (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))
            return true;
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            return true;
    }
    return false;
}

// The same for a line still arriving: a CR at its end waits for its LF.
bool HasStrayLineBreakSoFar(std::string_view text) {
    // For example "5\r" is not broken yet, since its LF may come with the next read.
    if (text.ends_with('\r'))
        text.remove_suffix(1);
    return HasStrayLineBreak(text);
}

TRequestFraming Refuse(int status, std::string reason) {
    TRequestFraming framing;
    framing.status = status;
    framing.reason = std::move(reason);
    return framing;
}

} // namespace

TRequestFraming ReadRequestFraming(std::string_view head, std::size_t maxBody) {
    if (HasStrayLineBreak(head))
        return Refuse(400, "line break other than CR LF in the request head");
    // When the head is only the request line, this is npos and the header loop below never runs.
    const std::size_t lineEnd = head.find("\r\n");
    const std::string_view requestLine = head.substr(0, lineEnd);
    TRequestFraming framing;
    bool haveLength = false;
    int transferEncodings = 0;
    std::string_view transferEncoding;
    // `at` points at the CR LF ending the previous line, and each pass takes the text up to the
    // next CR LF, or to the head's end. For "GET / HTTP/1.1\r\nHost: a", lineEnd is 14 and the one
    // line is "Host: a".
    for (std::size_t at = lineEnd; at != std::string_view::npos;) {
        const std::size_t next = head.find("\r\n", at + 2);
        const std::string_view line =
            head.substr(at + 2, next == std::string_view::npos ? head.npos : next - at - 2);
        at = next;
        if (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            return Refuse(400, "folded header line");
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            return Refuse(400, "header line without a colon");
        const std::string_view name = line.substr(0, colon);
        if (name.empty() || !std::all_of(name.begin(), name.end(), IsTokenChar))
            return Refuse(400, "malformed header name");
        const std::string_view value = TrimBlanks(line.substr(colon + 1));
        if (SameNoCase(name, "Expect")) {
            // The last Expect header decides, and any value but 100-continue clears the flag
            // again.
            framing.expectsContinue = SameNoCase(value, "100-continue");
        } else if (SameNoCase(name, "Transfer-Encoding")) {
            ++transferEncodings;
            // Only the last value is kept, since a second Transfer-Encoding is refused below
            // anyway.
            transferEncoding = value;
        } else if (SameNoCase(name, "Content-Length")) {
            if (haveLength)
                return Refuse(400, "Content-Length given twice");
            haveLength = true;
            // Digits only, so a sign, inner blanks or trailing text such as "12abc" are refused
            // before from_chars sees them.
            if (value.empty() || !std::all_of(value.begin(), value.end(),
                                              [](char c) { return c >= '0' && c <= '9'; }))
                return Refuse(400, "Content-Length is not a number");
            const auto [stop, error] =
                std::from_chars(value.data(), value.data() + value.size(), framing.length);
            // A value too long for size_t, such as 25 digits, gives result_out_of_range and is
            // refused with 413, like any length above maxBody.
            if (error != std::errc() || framing.length > maxBody)
                return Refuse(413, "request too large");
        }
    }
    if (transferEncodings == 0) {
        framing.body = haveLength ? TRequestFraming::TBody::Length : TRequestFraming::TBody::None;
        return framing;
    }
    if (transferEncodings > 1)
        return Refuse(400, "Transfer-Encoding given twice");
    if (haveLength)
        return Refuse(400, "both Transfer-Encoding and Content-Length");
    if (requestLine.ends_with(" HTTP/1.0"))
        return Refuse(400, "Transfer-Encoding in an HTTP/1.0 request");
    // The codings in the order they were applied: the body's end is known only when chunked is
    // the last; it is the only one taken.
    const std::size_t lastComma = transferEncoding.rfind(',');
    // For "gzip, chunked", lastComma is 4 and `last` is "chunked".
    const std::string_view last =
        TrimBlanks(lastComma == std::string_view::npos ? transferEncoding
                                                       : transferEncoding.substr(lastComma + 1));
    if (!SameNoCase(last, "chunked"))
        return Refuse(400, "chunked is not the last Transfer-Encoding");
    if (lastComma != std::string_view::npos) {
        // chunked applied twice says nothing sound about the end either.
        for (std::size_t from = 0; from < lastComma;) {
            const std::size_t comma = transferEncoding.find(',', from);
            if (SameNoCase(TrimBlanks(transferEncoding.substr(from, comma - from)), "chunked"))
                return Refuse(400, "chunked is applied twice");
            from = comma + 1;
        }
        return Refuse(501, "only the transfer coding chunked is taken");
    }
    framing.body = TRequestFraming::TBody::Chunked;
    return framing;
}

TChunkScan ScanChunks(std::string_view buffer, std::size_t& scanned, std::size_t maxBody) {
    TChunkScan scan;
    const auto broken = [&scan] {
        scan.state = TChunkScan::TState::Broken;
        return scan;
    };
    for (;;) {
        // When `scanned` lies past the buffer's end, find gives npos, and the std::min below keeps
        // substr from throwing.
        const std::size_t lineEnd = buffer.find("\r\n", scanned);
        if (lineEnd == std::string_view::npos)
            return HasStrayLineBreakSoFar(buffer.substr(std::min(scanned, buffer.size())))
                       ? broken()
                       : scan;
        const std::string_view line = buffer.substr(scanned, lineEnd - scanned);
        if (HasStrayLineBreak(line))
            return broken();
        // A size in hex, then perhaps extensions after ';' (ignored).
        std::size_t digits = 0;
        // For "1a;name=v", digits is 2 and `rest` is ";name=v", whose extension is accepted
        // unread.
        while (digits < line.size() && std::isxdigit(static_cast<unsigned char>(line[digits])))
            ++digits;
        const std::string_view rest = TrimBlanks(line.substr(digits));
        // For "1a x", `rest` is "x", which neither is empty nor starts with ';', so the body is
        // broken.
        if (digits == 0 || (!rest.empty() && rest.front() != ';'))
            return broken();
        std::size_t size = 0;
        // Too many hex digits for size_t give result_out_of_range, so the body is broken.
        const auto [stop, error] = std::from_chars(line.data(), line.data() + digits, size, 16);
        if (error != std::errc() || size > maxBody)
            return broken();
        // Trailer lines are only checked for their line breaks. `scanned` stays on the zero-size
        // line, so a trailer arriving in pieces is rescanned from there each call.
        if (size == 0) {
            // Trailer lines up to an empty one.
            std::size_t at = lineEnd + 2;
            for (;;) {
                const std::size_t end = buffer.find("\r\n", at);
                if (end == std::string_view::npos)
                    return HasStrayLineBreakSoFar(buffer.substr(at)) ? broken() : scan;
                if (HasStrayLineBreak(buffer.substr(at, end - at)))
                    return broken();
                if (end == at) {
                    scan.state = TChunkScan::TState::Whole;
                    // The end includes the empty line's CR LF.
                    scan.end = end + 2;
                    return scan;
                }
                at = end + 2;
            }
        }
        // For "5\r\nhello\r\n" at offset 0, lineEnd is 1 and dataEnd is 8. The buffer needs at
        // least 10 bytes, and `scanned` then becomes 10.
        const std::size_t dataEnd = lineEnd + 2 + size;
        // This returns More without moving `scanned`, so the size line is parsed again when more
        // bytes come.
        if (buffer.size() < dataEnd + 2)
            return scan;
        if (buffer.compare(dataEnd, 2, "\r\n") != 0)
            return broken();
        scanned = dataEnd + 2;
    }
}
