/* The SHA-256 digests (util/sha256.h) against the published test vectors of FIPS 180-2. */
#include "util/sha256.h"

#include <string>

#include <gtest/gtest.h>

#include "tests/common/testutil.h"
#include "util/util.h"

namespace {

TEST(Sha256Hex, MatchesThePublishedVectorsForBytesAndFiles)
{
    // The 56-byte message leaves no room in its 64-byte block for the padding byte and the 8-byte
    // length, so a second block is needed. A million bytes fill exactly 15625 blocks, and the
    // padding gets one of its own.
    const struct {
        std::string bytes, digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Sha256_hex(c.bytes.data(), c.bytes.size()), c.digest) << c.bytes.size() << " bytes";
        TempDir d;
        write_file(d.file("f"), c.bytes);
        // A value that is no digest, so the comparison below passes only if the call stored its
        // result.
        std::string hex = "unchanged";
        ASSERT_EQ(Sha256_file_hex(d.file("f").c_str(), &hex), TRUE);
        EXPECT_EQ(hex, c.digest) << c.bytes.size() << " bytes in a file";
    }
}

TEST(Sha256FileHex, MissingFileLeavesTheDigestUnchanged)
{
    TempDir d;
    std::string hex = "unchanged";
    // Failure is reported by the return value alone; the process goes on and the caller's string
    // keeps its text.
    EXPECT_EQ(Sha256_file_hex(d.file("missing").c_str(), &hex), FALSE);
    EXPECT_EQ(hex, "unchanged");
}

}  // namespace
