#pragma once

#include <mpg123.h>

#include <cstdint>
#include <filesystem>
#include <vector>

// The first channel of an MP3 file decoded by libmpg123 in one go, as a player decodes it, in the
// 16-bit output the fingerprint takes, with extraFlags (such as MPG123_MONO_LEFT) added to the
// handle's flags. Empty when the file cannot be opened, or when keep is false (the decode alone,
// for timing).
inline std::vector<int16_t> DecodeMp3InOneGo(const std::filesystem::path& path, long extraFlags = 0,
                                             bool keep = true) {
    std::vector<int16_t> samples;
    int error = MPG123_OK;
    mpg123_handle* handle = mpg123_new(nullptr, &error);
    if (handle == nullptr)
        return samples;
    mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_QUIET | extraFlags, 0);
    mpg123_format_none(handle);
    const long* rates = nullptr;
    size_t rateCount = 0;
    mpg123_rates(&rates, &rateCount);
    for (size_t index = 0; index < rateCount; ++index)
        mpg123_format(handle, rates[index], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    if (mpg123_open(handle, path.c_str()) == MPG123_OK) {
        int channels = 1;
        for (;;) {
            off_t frame = 0;
            unsigned char* audio = nullptr;
            size_t bytes = 0;
            const int result = mpg123_decode_frame(handle, &frame, &audio, &bytes);
            if (result == MPG123_NEW_FORMAT) {
                long rate = 0;
                int encoding = 0;
                mpg123_getformat(handle, &rate, &channels, &encoding);
                continue;
            }
            if (result != MPG123_OK)
                break;
            if (!keep)
                continue;
            const auto* pcm = reinterpret_cast<const int16_t*>(audio);
            for (size_t index = 0; index < bytes / 2; index += static_cast<size_t>(channels))
                samples.push_back(pcm[index]);
        }
        mpg123_close(handle);
    }
    mpg123_delete(handle);
    return samples;
}
