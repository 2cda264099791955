#pragma once

// Where a request ends on a kept-alive connection, decided once, strictly, from the bytes as they
// came: the connection's reader gathers a request by it, and the request processing behind it
// must end at the same byte. Anything two readers could take differently (a Transfer-Encoding
// other than chunked alone, two lengths, a length beside chunks, folded or bare-LF header lines)
// is refused, and the connection ends after the answer: a request hidden in such a body is never
// answered. Pure: no sockets, so that a fuzzer can drive it.

#include <cstddef>
#include <string>
#include <string_view>

struct TRequestFraming {
    enum class TBody { None, Length, Chunked };
    TBody body = TBody::None;
    std::size_t length = 0;       // TBody::Length: the body's bytes
    bool expectsContinue = false; // the client waits for "100 Continue" before its body
    // Refused from the head alone: 400, 413 or 501 and a short English reason; 0 otherwise.
    int status = 0;
    std::string reason;
};

// head: the request line and the header lines, without the empty line that ends them. maxBody:
// what the body may take on the wire.
TRequestFraming ReadRequestFraming(std::string_view head, std::size_t maxBody);

// A chunked body as far as it has come.
struct TChunkScan {
    enum class TState { More, Whole, Broken };
    TState state = TState::More;
    std::size_t end = 0; // Whole: the offset just past the body (its trailer lines included)
};

// Scans the chunks in `buffer` from `scanned` (the offset of the next chunk's size line), which
// moves past every whole chunk, so that a body arriving in pieces is scanned once. A chunk larger
// than maxBody is broken.
TChunkScan ScanChunks(std::string_view buffer, std::size_t& scanned, std::size_t maxBody);
