// libmpg123 alone, the yardstick of mp3_speed_bench: decodes MP3 files as the fingerprint's
// decoder feeds libmpg123 (512,000-byte chunks read from the file, 16-bit little-endian output,
// unlimited resync) and discards the samples.
//
//   mp3_decode_only [--mono-left] FILE...
//
// --mono-left decodes only the first channel (MPG123_MONO_LEFT). Exit status 0 when every file
// gave audio, 1 otherwise, 2 for a usage error.
#include <mpg123.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {
constexpr size_t kChunk = 512000;

bool Configure(mpg123_handle* handle, long extraFlags) {
    if (mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_FORCE_ENDIAN | extraFlags,
                     0) != MPG123_OK ||
        mpg123_param(handle, MPG123_REMOVE_FLAGS, MPG123_BIG_ENDIAN, 0) != MPG123_OK ||
        mpg123_param(handle, MPG123_RESYNC_LIMIT, -1, 0) != MPG123_OK ||
        mpg123_format_none(handle) != MPG123_OK)
        return false;
    const long* rates = nullptr;
    size_t rateCount = 0;
    mpg123_rates(&rates, &rateCount);
    for (size_t index = 0; index < rateCount; ++index)
        if (mpg123_format(handle, rates[index], MPG123_MONO | MPG123_STEREO,
                          MPG123_ENC_SIGNED_16) != MPG123_OK)
            return false;
    return mpg123_open_feed(handle) == MPG123_OK;
}

// The number of PCM bytes decoded from the file, -1 when it could not be read or decoded.
long long DecodeFile(const char* filename, long extraFlags, std::vector<unsigned char>& chunk) {
    const int descriptor = ::open(filename, O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        std::fprintf(stderr, "mp3_decode_only: %s: %s\n", filename, std::strerror(errno));
        return -1;
    }
    int error = MPG123_OK;
    mpg123_handle* handle = mpg123_new(nullptr, &error);
    long long produced = 0;
    bool failed = handle == nullptr || !Configure(handle, extraFlags);
    while (!failed) {
        const ssize_t got = ::read(descriptor, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            failed = got < 0;
            break;
        }
        if (mpg123_feed(handle, chunk.data(), static_cast<size_t>(got)) != MPG123_OK) {
            failed = true;
            break;
        }
        for (;;) {
            off_t frame = 0;
            unsigned char* audio = nullptr;
            size_t bytes = 0;
            const int result = mpg123_decode_frame(handle, &frame, &audio, &bytes);
            if (result == MPG123_NEW_FORMAT)
                continue;
            if (result != MPG123_OK)
                break; // need more input, or a damaged frame that the next chunk resyncs past
            produced += static_cast<long long>(bytes);
        }
    }
    if (handle != nullptr)
        mpg123_delete(handle);
    ::close(descriptor);
    return failed ? -1 : produced;
}
} // namespace

int main(int argc, char** argv) {
    long extraFlags = 0;
    int first = 1;
    if (first < argc && std::string(argv[first]) == "--mono-left") {
        extraFlags = MPG123_MONO_LEFT;
        ++first;
    }
    if (first >= argc) {
        std::fprintf(stderr, "usage: mp3_decode_only [--mono-left] FILE...\n");
        return 2;
    }
    mpg123_init(); // needed before libmpg123 1.27 only
    std::vector<unsigned char> chunk(kChunk);
    int status = 0;
    for (int index = first; index < argc; ++index)
        if (DecodeFile(argv[index], extraFlags, chunk) <= 0)
            status = 1;
    return status;
}
