#include "delta/delta.h"

#include <bzlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <thread>
#include <vector>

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

}  // namespace

Result<std::string> Apply(std::string_view old, std::string_view patch) {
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
  if (newSize > kMaxNewSize) return Fail(Sprintf("bsdiff: new content too large (%d bytes)", newSize));
  std::string_view ctrlBlock = patch.substr(kHeaderSize, static_cast<size_t>(ctrlLen));
  std::string_view diffBlock = patch.substr(kHeaderSize + static_cast<size_t>(ctrlLen),
                                             static_cast<size_t>(diffLen));
  std::string_view extraBlock = patch.substr(kHeaderSize + static_cast<size_t>(ctrlLen + diffLen));
  const auto oldSize = static_cast<int64_t>(old.size());

  // Read and check every triple before anything is written.
  std::vector<Segment> segs;
  {
    BzReader ctrl(ctrlBlock, "control");
    int64_t newpos = 0, oldpos = 0;
    while (newpos < newSize) {
      unsigned char t[24];
      TRY(ctrl.ReadFull(reinterpret_cast<char*>(t), sizeof t));
      int64_t x = offtin(t), y = offtin(t + 8), z = offtin(t + 16);
      if (x < 0 || y < 0 || x > newSize - newpos || y > newSize - newpos - x) {
        return Fail("bsdiff: corrupt control block (length out of range)");
      }
      if (x > oldSize - oldpos) return Fail("bsdiff: corrupt control block (old range out of bounds)");
      if (x > 0 || y > 0) segs.push_back({newpos, oldpos, x, y});
      newpos += x + y;
      oldpos += x;
      // oldpos is within [0, oldSize]; the seek must keep it there.
      if (z < -oldpos || z > oldSize - oldpos) {
        return Fail("bsdiff: corrupt control block (seek out of bounds)");
      }
      oldpos += z;
    }
    TRY(ctrl.Finish());
  }

  std::string out;
  try {
    out.resize(static_cast<size_t>(newSize));
  } catch (const std::bad_alloc&) {
    return Fail(Sprintf("bsdiff: cannot hold new content of %d bytes", newSize));
  }

  // The difference and extra blocks fill disjoint ranges of the output, so they
  // are decoded at the same time.
  std::optional<Error> extraErr;
  std::jthread extraThread([&] {
    BzReader extra(extraBlock, "extra");
    for (const Segment& s : segs) {
      if (s.y == 0) continue;
      auto st = extra.ReadFull(out.data() + s.newpos + s.x, static_cast<size_t>(s.y));
      if (!st) {
        extraErr = st.error();
        return;
      }
    }
    auto st = extra.Finish();
    if (!st) extraErr = st.error();
  });
  Status diffStatus;
  {
    BzReader diff(diffBlock, "diff");
    for (const Segment& s : segs) {
      if (s.x == 0) continue;
      char* dst = out.data() + s.newpos;
      diffStatus = diff.ReadFull(dst, static_cast<size_t>(s.x));
      if (!diffStatus) break;
      const char* src = old.data() + s.oldpos;
      for (int64_t i = 0; i < s.x; i++) dst[i] = static_cast<char>(dst[i] + src[i]);
    }
    if (diffStatus) diffStatus = diff.Finish();
  }
  extraThread.join();
  if (!diffStatus) return Fail(diffStatus.error());
  if (extraErr) return Fail(*extraErr);
  return out;
}

}  // namespace orvane::delta
