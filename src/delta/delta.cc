#include "delta/delta.h"

#include <bzlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "core/format.h"

namespace orvane::delta {

namespace {

constexpr size_t kHeaderSize = 32;

// offtin: magnitude in the low 63 bits, little-endian, top bit the sign.
// The magnitude 2^63 - 1 fits an int64; "-0" reads as 0.
int64_t offtin(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; i--) v = (v << 8) | p[i];
  bool neg = (v >> 63) != 0;
  auto mag = static_cast<int64_t>(v & ~(uint64_t{1} << 63));
  return neg ? -mag : mag;
}

// Sequential reader of one bzip2 block held in memory.
class BzReader {
 public:
  explicit BzReader(std::string_view in, const char* name) : in_(in), name_(name) {
    std::memset(&s_, 0, sizeof s_);
    ok_ = BZ2_bzDecompressInit(&s_, 0, 0) == BZ_OK;
  }
  ~BzReader() {
    if (ok_) BZ2_bzDecompressEnd(&s_);
  }
  BzReader(const BzReader&) = delete;

  // Fills exactly n bytes, or fails when the block ends first or is damaged.
  Status ReadFull(char* out, size_t n) {
    if (!ok_) return Fail(Sprintf("bsdiff: cannot start bzip2 decoder for %s block", name_));
    while (n > 0) {
      if (ended_) return Fail(Sprintf("bsdiff: truncated %s block", name_));
      unsigned chunkOut = static_cast<unsigned>(std::min<size_t>(n, 1u << 30));
      s_.next_out = out;
      s_.avail_out = chunkOut;
      if (s_.avail_in == 0) {
        size_t take = std::min<size_t>(in_.size() - pos_, 1u << 30);
        s_.next_in = const_cast<char*>(in_.data() + pos_);
        s_.avail_in = static_cast<unsigned>(take);
        pos_ += take;
      }
      unsigned inBefore = s_.avail_in;
      int rc = BZ2_bzDecompress(&s_);
      size_t got = chunkOut - s_.avail_out;
      out += got;
      n -= got;
      if (rc == BZ_STREAM_END) {
        ended_ = true;
      } else if (rc != BZ_OK) {
        return Fail(Sprintf("bsdiff: corrupt %s block (bzip2 error %d)", name_, rc));
      } else if (got == 0 && s_.avail_in == inBefore && pos_ >= in_.size()) {
        // No input left and no progress: the block was cut short.
        ended_ = true;
      }
    }
    return {};
  }

  // Succeeds when the block ends (its checksum verified) with no byte left over.
  Status Finish() {
    char extra;
    if (!ended_) {
      s_.next_out = &extra;
      s_.avail_out = 1;
      while (!ended_) {
        if (s_.avail_in == 0) {
          size_t take = std::min<size_t>(in_.size() - pos_, 1u << 30);
          if (take == 0) return Fail(Sprintf("bsdiff: truncated %s block", name_));
          s_.next_in = const_cast<char*>(in_.data() + pos_);
          s_.avail_in = static_cast<unsigned>(take);
          pos_ += take;
        }
        int rc = BZ2_bzDecompress(&s_);
        if (s_.avail_out == 0) return Fail(Sprintf("bsdiff: %s block longer than its use", name_));
        if (rc == BZ_STREAM_END) {
          ended_ = true;
        } else if (rc != BZ_OK) {
          return Fail(Sprintf("bsdiff: corrupt %s block (bzip2 error %d)", name_, rc));
        }
      }
    }
    return {};
  }

 private:
  std::string_view in_;
  const char* name_;
  bz_stream s_;
  bool ok_ = false;
  bool ended_ = false;
  size_t pos_ = 0;
};

struct Segment {
  int64_t newpos;  // where its diff bytes go; the extra bytes follow them
  int64_t oldpos;  // old bytes added to the diff bytes
  int64_t x;       // diff length
  int64_t y;       // extra length
};

// The control block read one triple at a time, each checked against the old
// size and what remains of the new content before it is handed out.
class Control {
 public:
  Control(std::string_view block, int64_t oldSize, int64_t newSize)
      : in_(block, "control"), oldSize_(oldSize), newSize_(newSize), triplesLeft_(newSize + 1) {}

  // The next segment that makes output; false once the new content is whole
  // and the block has ended there.
  Result<bool> Next(Segment& out) {
    while (newpos_ < newSize_) {
      // Every useful triple makes at least one byte, so more triples than new
      // bytes (plus one) is a block that decodes without end.
      if (triplesLeft_-- == 0) return Fail("bsdiff: corrupt control block (too many entries)");
      unsigned char t[24];
      TRY(in_.ReadFull(reinterpret_cast<char*>(t), sizeof t));
      int64_t x = offtin(t), y = offtin(t + 8), z = offtin(t + 16);
      if (x < 0 || y < 0 || x > newSize_ - newpos_ || y > newSize_ - newpos_ - x) {
        return Fail("bsdiff: corrupt control block (length out of range)");
      }
      if (x > oldSize_ - oldpos_) return Fail("bsdiff: corrupt control block (old range out of bounds)");
      Segment s{newpos_, oldpos_, x, y};
      newpos_ += x + y;
      oldpos_ += x;
      // oldpos is within [0, oldSize]; the seek must keep it there.
      if (z < -oldpos_ || z > oldSize_ - oldpos_) {
        return Fail("bsdiff: corrupt control block (seek out of bounds)");
      }
      oldpos_ += z;
      if (x > 0 || y > 0) {
        out = s;
        return true;
      }
    }
    if (!finished_) {
      finished_ = true;
      TRY(in_.Finish());
    }
    return false;
  }

 private:
  BzReader in_;
  const int64_t oldSize_, newSize_;
  int64_t newpos_ = 0, oldpos_ = 0;
  int64_t triplesLeft_;
  bool finished_ = false;
};

// The difference bytes of every segment, added to the old bytes, into out.
Status fillDiff(std::string_view old, std::string_view ctrlBlock, std::string_view diffBlock, char* out,
                int64_t newSize) {
  Control ctrl(ctrlBlock, static_cast<int64_t>(old.size()), newSize);
  BzReader diff(diffBlock, "diff");
  Segment s;
  while (TRY(ctrl.Next(s))) {
    if (s.x == 0) continue;
    char* dst = out + s.newpos;
    TRY(diff.ReadFull(dst, static_cast<size_t>(s.x)));
    const char* src = old.data() + s.oldpos;
    for (int64_t i = 0; i < s.x; i++) dst[i] = static_cast<char>(dst[i] + src[i]);
  }
  return diff.Finish();
}

// The extra bytes of every segment into out.
Status fillExtra(std::string_view old, std::string_view ctrlBlock, std::string_view extraBlock, char* out,
                 int64_t newSize) {
  Control ctrl(ctrlBlock, static_cast<int64_t>(old.size()), newSize);
  BzReader extra(extraBlock, "extra");
  Segment s;
  while (TRY(ctrl.Next(s))) {
    if (s.y == 0) continue;
    TRY(extra.ReadFull(out + s.newpos + s.x, static_cast<size_t>(s.y)));
  }
  return extra.Finish();
}

}  // namespace

Result<std::string> Apply(std::string_view old, std::string_view patch, int64_t expectedSize) {
  if (expectedSize <= 0) return Fail("bsdiff: no expected size for the new content");
  if (expectedSize > kMaxNewSize) {
    return Fail(Sprintf("bsdiff: new content too large (%d bytes)", expectedSize));
  }
  if (patch.size() < kHeaderSize || std::memcmp(patch.data(), "BSDIFF40", 8) != 0) {
    return Fail("bsdiff: not a bsdiff 4.0 patch");
  }
  auto* h = reinterpret_cast<const unsigned char*>(patch.data());
  int64_t ctrlLen = offtin(h + 8);
  int64_t diffLen = offtin(h + 16);
  int64_t newSize = offtin(h + 24);
  const auto body = static_cast<int64_t>(patch.size() - kHeaderSize);
  if (ctrlLen < 0 || diffLen < 0 || newSize < 0 || ctrlLen > body || diffLen > body - ctrlLen) {
    return Fail("bsdiff: corrupt patch header");
  }
  if (newSize != expectedSize) {
    return Fail(Sprintf("bsdiff: patch makes %d bytes, want %d", newSize, expectedSize));
  }
  std::string_view ctrlBlock = patch.substr(kHeaderSize, static_cast<size_t>(ctrlLen));
  std::string_view diffBlock = patch.substr(kHeaderSize + static_cast<size_t>(ctrlLen),
                                             static_cast<size_t>(diffLen));
  std::string_view extraBlock = patch.substr(kHeaderSize + static_cast<size_t>(ctrlLen + diffLen));

  // The segments cover the new content end to end, so every byte is written
  // before the result is given: no need to clear it first (the pages of a
  // patch that fails early are never touched).
  std::string out;
  try {
    out.resize_and_overwrite(static_cast<size_t>(newSize), [](char*, size_t n) { return n; });
  } catch (const std::bad_alloc&) {
    return Fail(Sprintf("bsdiff: cannot hold new content of %d bytes", newSize));
  } catch (const std::length_error&) {
    return Fail(Sprintf("bsdiff: cannot hold new content of %d bytes", newSize));
  }

  // The difference and extra blocks fill disjoint ranges of the output, so they
  // are decoded at the same time, each thread reading the control block itself.
  Status extraStatus;
  std::optional<std::jthread> extraThread;
  try {
    extraThread.emplace([&] { extraStatus = fillExtra(old, ctrlBlock, extraBlock, out.data(), newSize); });
  } catch (const std::system_error&) {
    // No thread to be had: the extra block after the difference block.
  }
  Status diffStatus = fillDiff(old, ctrlBlock, diffBlock, out.data(), newSize);
  if (extraThread) {
    extraThread->join();
  } else if (diffStatus) {
    extraStatus = fillExtra(old, ctrlBlock, extraBlock, out.data(), newSize);
  }
  if (!diffStatus) return Fail(diffStatus.error());
  if (!extraStatus) return Fail(extraStatus.error());
  return out;
}

}  // namespace orvane::delta
