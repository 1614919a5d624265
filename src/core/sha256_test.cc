/*
 * Checks the one-shot and streaming paths against known SHA-256 answers, that Sum and HexDigest
 * start the hasher over, and what HexLower prints.
 */
#include "core/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace orvane {
namespace {

// Known answers (FIPS 180-2 examples and a block-boundary case).
TEST(Sha256, KnownAnswers) {
  struct Case {
    std::string input;
    const char* want;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Sha256Hex(c.input), c.want) << c.input.size() << " bytes";
    // The same input fed in uneven pieces gives the same digest.
    Sha256 h;
    // Piece sizes run 1, 4, 13, 40, 121, 364, 93, 280, 841, 524 and so on (step times 3 mod 1000,
    // plus 1), so the cuts fall unevenly across 64-byte blocks. substr shortens the last piece at
    // the end, and the empty input gets no Update at all.
    for (size_t at = 0, step = 1; at < c.input.size(); at += step, step = step * 3 % 1000 + 1) {
      h.Update(std::string_view(c.input).substr(at, step));
    }
    EXPECT_EQ(h.HexDigest(), c.want) << c.input.size() << " bytes in pieces";
  }
}

TEST(Sha256, StartsOverAfterSum) {
  Sha256 h;
  h.Update("abc");
  EXPECT_EQ(HexLower(h.Sum()), Sha256Hex("abc"));
  h.Update("abc");
  EXPECT_EQ(h.HexDigest(), Sha256Hex("abc"));
  h.Update("junk");
  h.Reset();
  // Reset drops "junk", so the result must be the digest of the empty input.
  EXPECT_EQ(h.HexDigest(), Sha256Hex(""));
}

TEST(Sha256, HexLower) {
  const uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(HexLower(bytes), "000fa0ff");
  EXPECT_EQ(HexLower({}), "");
}

}  // namespace
}  // namespace orvane
