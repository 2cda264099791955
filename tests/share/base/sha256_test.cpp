// SHA-256 against the standard's example messages, pieces of every size fed in turn, and the
// system's sha256sum of a file.
#include "sha256_unit.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

std::span<const std::uint8_t> Bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(Sha256, StandardMessages) {
    struct TCase {
        std::string message;
        const char* digest;
    };
    const TCase cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // 448 bits: the padding's length no longer fits the block.
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopq"
         "rlmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.message.substr(0, 20));
        EXPECT_EQ(Sha256Hex(Sha256Of(Bytes(test.message))), test.digest);
    }
}

// Fed in pieces of any size (across block borders), the digest is that of the whole; the object
// starts anew after a digest.
TEST(Sha256, PiecesGiveTheDigestOfTheWhole) {
    std::mt19937 random(5);
    std::vector<std::uint8_t> data(10000);
    for (std::uint8_t& byte : data)
        byte = static_cast<std::uint8_t>(random());
    const RSha256 whole = Sha256Of(data);
    TSha256 sha;
    for (const std::size_t piece : {1, 3, 55, 56, 63, 64, 65, 127, 1000}) {
        SCOPED_TRACE(piece);
        for (std::size_t offset = 0; offset < data.size(); offset += piece)
            sha.Add(std::span(data).subspan(offset, std::min(piece, data.size() - offset)));
        EXPECT_EQ(sha.Digest(), whole);
    }
}

TEST(Sha256, AgreesWithSha256sum) {
    if (!HaveProgram("sha256sum"))
        GTEST_SKIP() << "sha256sum is not installed";
    const TTempDir dir;
    const std::filesystem::path file = dir / "data.bin";
    std::mt19937 random(9);
    std::vector<std::uint8_t> data(3 * 1024 * 1024 + 17);
    for (std::uint8_t& byte : data)
        byte = static_cast<std::uint8_t>(random());
    WriteFileBytes(file, data);
    std::string output;
    ASSERT_EQ(RunCommand("sha256sum " + ShellQuote(file.string()), &output), 0);
    EXPECT_EQ(output.substr(0, 64), Sha256Hex(Sha256Of(data)));
}

} // namespace
