// The bsdiff 4.0 applier. An input is the old content and the patch: four
// bytes (little-endian) giving the old content's length, the old content,
// then the patch. The expected size is the one the patch's header declares
// when that is a size worth building (at most 1 MiB), else 1, which the
// applier must refuse before reading further. What it makes must have the
// expected size.
#include "delta/delta.h"
#include "fuzz/check.h"

namespace orvane::fuzz {

namespace {

constexpr int64_t kLargest = 1 << 20;

// bsdiff's number: eight bytes little-endian, the top bit the sign.
int64_t offtin(std::string_view b) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; i--) v = (v << 8) | static_cast<unsigned char>(b[size_t(i)]);
  const int64_t mag = int64_t(v & ~(uint64_t{1} << 63));
  return (v >> 63) ? -mag : mag;
}

}  // namespace

void CheckBsdiff(Bytes data) {
  std::string_view in = Text(data);
  if (in.size() < 4) return;
  size_t oldLen = 0;
  for (int i = 3; i >= 0; i--) oldLen = (oldLen << 8) | static_cast<unsigned char>(in[size_t(i)]);
  in.remove_prefix(4);
  oldLen = std::min(oldLen, in.size());
  const std::string_view old = in.substr(0, oldLen), patch = in.substr(oldLen);

  int64_t expected = 1;
  if (patch.size() >= 32) {
    const int64_t declared = offtin(patch.substr(24, 8));
    if (declared > 0 && declared <= kLargest) expected = declared;
  }
  auto out = delta::Apply(old, patch, expected);
  if (out && int64_t(out->size()) != expected) Broken("bsdiff", "the new content has another size than expected");
  // A size the applier never takes is refused whatever the patch.
  for (int64_t refused : {int64_t{0}, int64_t{-1}, delta::kMaxNewSize + 1}) {
    if (delta::Apply(old, patch, refused)) Broken("bsdiff", "an impossible expected size was taken");
  }
}

}  // namespace orvane::fuzz
