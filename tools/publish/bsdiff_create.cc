/*
 * Builds a bsdiff 4.0 patch from old and new content. The old content is suffix-sorted once.
 * CreateDelta then walks the new content: at each position search finds the longest match in old,
 * and that match is scored against the alignment of the previous match. Each accepted match
 * becomes a control triple (bytes to add, bytes to copy, seek in old). The byte differences and
 * the inserted bytes are gathered in separate buffers, and all three are bzip2-compressed behind a
 * 32-byte header.
 */
#include "publish/bsdiff_create.h"

#include <bzlib.h>
#include <divsufsort.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace orvane::publish {
namespace {

using u8 = unsigned char;

// The length of the common prefix of a and b.
int64_t matchLen(const u8* a, int64_t aLen, const u8* b, int64_t bLen) {
  int64_t n = std::min(aLen, bLen);
  int64_t i = 0;
  while (i < n && a[i] == b[i]) i++;
  return i;
}

// The longest match of target within old, by binary search over the sorted
// suffixes I[st..en] of old.
int64_t search(const std::vector<int32_t>& I, const u8* old, int64_t oldSize, const u8* target,
               int64_t targetSize, int64_t st, int64_t en, int64_t* pos) {
  // Narrows [st, en] to two neighbouring suffixes between which target sorts, then keeps the one
  // with the longer common prefix.
  while (en - st >= 2) {
    int64_t x = st + (en - st) / 2;
    int64_t n = std::min(oldSize - I[x], targetSize);
    if (std::memcmp(old + I[x], target, static_cast<size_t>(n)) < 0) {
      st = x;
    } else {
      en = x;
    }
  }
  int64_t a = matchLen(old + I[st], oldSize - I[st], target, targetSize);
  int64_t b = matchLen(old + I[en], oldSize - I[en], target, targetSize);
  if (a > b) {
    *pos = I[st];
    return a;
  }
  *pos = I[en];
  return b;
}

// Sign-magnitude, not two's complement: -5 is 05 followed by zero bytes, with 0x80 set in the last
// byte.
void putInt(int64_t x, u8* out) {
  uint64_t y = x < 0 ? static_cast<uint64_t>(-x) : static_cast<uint64_t>(x);
  for (int i = 0; i < 8; i++) {
    out[i] = static_cast<u8>(y & 0xff);
    y >>= 8;
  }
  if (x < 0) out[7] |= 0x80;
}

Result<std::string> bzip2(const std::vector<u8>& data) {
  // bzip2's documented worst case: 1% plus 600 bytes.
  std::string out(data.size() + data.size() / 100 + 600, '\0');
  auto outLen = static_cast<unsigned>(out.size());
  std::vector<char> in(data.begin(), data.end());
  char none = 0;  // bzip2 refuses a null source even for zero bytes
  int rc = BZ2_bzBuffToBuffCompress(out.data(), &outLen, in.empty() ? &none : in.data(),
                                    static_cast<unsigned>(in.size()), 9, 0, 0);
  if (rc != BZ_OK) return Fail("bzip2: compression failed");
  out.resize(outLen);
  return out;
}

}  // namespace

Result<std::string> CreateDelta(std::string_view oldData, std::string_view newData) {
  auto oldSize = static_cast<int64_t>(oldData.size());
  auto newSize = static_cast<int64_t>(newData.size());
  if (oldSize > kMaxDeltaInput || newSize > kMaxDeltaInput) return Fail("delta: input too large");
  const auto* old = reinterpret_cast<const u8*>(oldData.data());
  const auto* nw = reinterpret_cast<const u8*>(newData.data());

  // I[0] is the empty suffix; I[1..] the suffixes of old in sorted order.
  std::vector<int32_t> I(static_cast<size_t>(oldSize) + 1);
  I[0] = static_cast<int32_t>(oldSize);
  // Skipped for empty old, which leaves only the empty suffix; every search then finds length 0
  // and all of new goes to the extra block.
  if (oldSize > 0 && divsufsort(old, I.data() + 1, static_cast<saidx_t>(oldSize)) != 0) {
    return Fail("delta: suffix sort failed");
  }

  std::vector<u8> ctrl, diff, extra;
  diff.reserve(static_cast<size_t>(newSize));
  int64_t scan = 0, len = 0, pos = 0, lastScan = 0, lastPos = 0, lastOffset = 0;
  while (scan < newSize) {
    int64_t oldScore = 0;
    // Resumes scanning just past the previous match.
    int64_t scsc = scan += len;
    for (; scan < newSize; scan++) {
      len = search(I, old, oldSize, nw + scan, newSize - scan, 0, oldSize, &pos);
      for (; scsc < scan + len; scsc++) {
        // oldScore counts the bytes of the candidate stretch that already match at the previous
        // match's offset.
        if (scsc + lastOffset < oldSize && old[scsc + lastOffset] == nw[scsc]) oldScore++;
      }
      // Stops when the match only repeats the old alignment exactly, or when it beats that
      // alignment by more than 8 bytes.
      if ((len == oldScore && len != 0) || len > oldScore + 8) break;
      // Slides the window one byte: the byte at scan leaves the score before scan advances.
      if (scan + lastOffset < oldSize && old[scan + lastOffset] == nw[scan]) oldScore--;
    }
    // A match no better than the current alignment isn't worth a new control entry, so scanning
    // resumes past it.
    if (len == oldScore && scan != newSize) continue;

    // Extend the previous match forwards and this one backwards.
    int64_t s = 0, sf = 0, lenF = 0;
    // The forward extension keeps the length where matches exceed mismatches by the most (2*s -
    // i), so a few mismatching bytes may be included; they go into the diff as nonzero bytes.
    for (int64_t i = 0; lastScan + i < scan && lastPos + i < oldSize;) {
      if (old[lastPos + i] == nw[lastScan + i]) s++;
      i++;
      if (s * 2 - i > sf * 2 - lenF) {
        sf = s;
        lenF = i;
      }
    }
    int64_t lenB = 0;
    if (scan < newSize) {
      int64_t sb = 0;
      s = 0;
      // The backward extension from the new match is bounded by both the previous match's end and
      // the start of old.
      for (int64_t i = 1; scan >= lastScan + i && pos >= i; i++) {
        if (old[pos - i] == nw[scan - i]) s++;
        if (s * 2 - i > sb * 2 - lenB) {
          sb = s;
          lenB = i;
        }
      }
    }
    if (lastScan + lenF > scan - lenB) {  // the two extensions overlap: split them
      int64_t overlap = (lastScan + lenF) - (scan - lenB);
      int64_t ss = 0, lenS = 0;
      s = 0;
      // Picks the split point lenS where the forward side gains the most matched bytes over the
      // backward side.
      for (int64_t i = 0; i < overlap; i++) {
        if (nw[lastScan + lenF - overlap + i] == old[lastPos + lenF - overlap + i]) s++;
        if (nw[scan - lenB + i] == old[pos - lenB + i]) s--;
        if (s > ss) {
          ss = s;
          lenS = i + 1;
        }
      }
      lenF += lenS - overlap;
      lenB -= lenS;
    }

    // Differences wrap modulo 256, and applying the patch adds them back onto old.
    for (int64_t i = 0; i < lenF; i++) diff.push_back(static_cast<u8>(nw[lastScan + i] - old[lastPos + i]));
    int64_t extraLen = (scan - lenB) - (lastScan + lenF);
    // The bytes between the two extended matches are copied verbatim.
    extra.insert(extra.end(), nw + lastScan + lenF, nw + lastScan + lenF + extraLen);
    u8 buf[24];
    putInt(lenF, buf);
    putInt(extraLen, buf + 8);
    // The seek from the end of this diff run in old to the start of the next match; it may be
    // negative.
    putInt((pos - lenB) - (lastPos + lenF), buf + 16);
    ctrl.insert(ctrl.end(), buf, buf + 24);

    lastScan = scan - lenB;
    lastPos = pos - lenB;
    lastOffset = pos - scan;
  }

  std::string c = TRY(bzip2(ctrl));
  std::string d = TRY(bzip2(diff));
  std::string e = TRY(bzip2(extra));
  u8 header[32];
  // Magic, compressed control length, compressed diff length and new size; the extra block runs to
  // the end, so its length isn't stored.
  std::memcpy(header, "BSDIFF40", 8);
  putInt(static_cast<int64_t>(c.size()), header + 8);
  putInt(static_cast<int64_t>(d.size()), header + 16);
  putInt(newSize, header + 24);
  std::string out(reinterpret_cast<const char*>(header), sizeof header);
  out += c;
  out += d;
  out += e;
  return out;
}

}  // namespace orvane::publish
