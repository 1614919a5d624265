/*
 * Tests the error values. The wrap prefixes must stack, and identity must survive both wraps and
 * records. A typed record must be found again by As. Errno codes must map to the fixed errors. TRY
 * and TRY_WRAP must return early, without wrapping and with a step prefix respectively. half and
 * quarter form a small chain of Results that exercises both macros.
 */
#include "core/error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace orvane {
namespace {

// The colon in this text is part of the message, not a wrap prefix.
const Error ErrSample = Error::New("sample: fixed");

struct PublishingRecord : ErrorRecord {
  int64_t version;
  Error cause;
  PublishingRecord(int64_t v, Error c) : version(v), cause(std::move(c)) {}
  std::string Message() const override { return "publishing " + std::to_string(version) + ": " + cause.message(); }
  // Returning the held cause lets Is and As continue the search past this record.
  const Error* Unwrap() const override { return &cause; }
};

TEST(Error, WrapBuildsStepPrefixAndKeepsIdentity) {
  Error e = Error::Wrap("patch a.bin", Error::Wrap("fetch manifest", ErrSample));
  EXPECT_EQ(e.message(), "patch a.bin: fetch manifest: sample: fixed");
  EXPECT_TRUE(e.Is(ErrSample));
  // Same text, other identity: not the fixed error.
  EXPECT_FALSE(Error::New("sample: fixed").Is(ErrSample));
  EXPECT_FALSE(e.Is(Error::New("x")));
}

TEST(Error, RecordKeepsFieldsAndUnwraps) {
  Error e = Error::Wrap("update", Error::FromRecord(PublishingRecord(812, Error::Wrap("diff", ErrSample))));
  EXPECT_EQ(e.message(), "update: publishing 812: diff: sample: fixed");
  ASSERT_NE(e.As<PublishingRecord>(), nullptr);
  EXPECT_EQ(e.As<PublishingRecord>()->version, 812);
  EXPECT_TRUE(e.Is(ErrSample));
  // A plain error carries no record, so As finds nothing on its one-link chain.
  EXPECT_EQ(Error::New("plain").As<PublishingRecord>(), nullptr);
}

TEST(Error, ErrnoMapsToFixedErrors) {
  EXPECT_TRUE(ErrnoError("open x", ENOENT).Is(ErrNotExist));
  EXPECT_TRUE(ErrnoError("open x", EACCES).Is(ErrPermission));
  EXPECT_TRUE(ErrnoError("mkdir x", EEXIST).Is(ErrExist));
  EXPECT_FALSE(ErrnoError("read x", EIO).Is(ErrNotExist));
  EXPECT_EQ(ErrnoError("open x", ENOENT).message(), "open x: no such file or directory");
}

Result<int> half(int v) {
  // Any odd value fails with a bare "odd" message.
  if (v % 2) return Fail("odd");
  return v / 2;
}
Result<int> quarter(int v) {
  int h = TRY_WRAP("first half", half(v));
  // TRY passes an error on unchanged, so a failure at this step has no prefix.
  return TRY(half(h));
}

TEST(Error, TryPropagates) {
  EXPECT_EQ(*quarter(8), 2);
  // half(6) gives 3, and half(3) fails inside TRY: the message stays "odd".
  EXPECT_EQ(quarter(6).error().message(), "odd");
  // 3 is odd at the first step, so TRY_WRAP prefixes "first half".
  EXPECT_EQ(quarter(3).error().message(), "first half: odd");
}

}  // namespace
}  // namespace orvane
