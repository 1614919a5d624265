#include "manifest/cache_table.h"

#include <functional>
#include <stdexcept>

#include "core/casefold.h"
#include "core/sha256.h"

namespace orvane::manifest {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The 32 bytes of sha when it is exactly 64 lower-case hexadecimal digits
// (only then does its text come back unchanged from the bytes).
bool pack(std::string_view sha, std::array<uint8_t, 32>& out) {
  if (sha.size() != 64) return false;
  for (size_t i = 0; i < 32; ++i) {
    char hi = sha[2 * i], lo = sha[2 * i + 1];
    if ((hi >= 'A' && hi <= 'F') || (lo >= 'A' && lo <= 'F')) return false;
    int h = hexValue(hi), l = hexValue(lo);
    if (h < 0 || l < 0) return false;
    out[i] = static_cast<uint8_t>(h << 4 | l);
  }
  return true;
}

size_t hashOf(std::string_view path) { return std::hash<std::string_view>{}(path); }

}  // namespace

void cacheTable::reserve(size_t n) {
  recs_.reserve(n);
  size_t want = 16;
  while (want < n * 2) want *= 2;
  if (want > slots_.size()) grow(want);
}

size_t cacheTable::slotOf(std::string_view path) const {
  const size_t mask = slots_.size() - 1;
  for (size_t i = hashOf(path) & mask;; i = (i + 1) & mask) {
    uint32_t s = slots_[i];
    if (s == 0 || this->path(recs_[s - 1]) == path) return i;
  }
}

void cacheTable::grow(size_t slots) {
  std::vector<uint32_t> old = std::move(slots_);
  slots_.assign(slots, 0);
  const size_t mask = slots - 1;
  for (uint32_t s : old) {
    if (s == 0) continue;
    size_t i = hashOf(path(recs_[s - 1])) & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = s;
  }
}

const cacheTable::rec* cacheTable::find(std::string_view path) const {
  if (slots_.empty()) return nullptr;
  uint32_t s = slots_[slotOf(path)];
  if (s == 0 || !recs_[s - 1].live()) return nullptr;
  return &recs_[s - 1];
}

void cacheTable::put(std::string_view path, std::string_view sha, int64_t size, int64_t mod) {
  // At most half the slots in use: probes stay short.
  if ((recs_.size() + 1) * 2 > slots_.size()) grow(std::max<size_t>(16, slots_.size() * 2));
  size_t i = slotOf(path);
  if (slots_[i] == 0) {
    if (arena_.size() + path.size() > UINT32_MAX || recs_.size() >= UINT32_MAX - 1) {
      throw std::length_error("file-hash cache too large");
    }
    rec r;
    r.pathOff = static_cast<uint32_t>(arena_.size());
    r.state = kDead;
    arena_.append(path);
    recs_.push_back(r);
    slots_[i] = static_cast<uint32_t>(recs_.size());
  }
  rec& r = recs_[slots_[i] - 1];
  if (!r.live()) ++live_;
  r.state &= ~kDead;
  r.size = size;
  r.mod = mod;
  if (pack(sha, r.digest)) {
    if (!r.packed()) others_[r.other()].clear();  // the old text is no longer read
    r.state = 0;
  } else if (!r.packed()) {
    others_[r.other()].assign(sha);
  } else {
    if (others_.size() >= kDead - 1) throw std::length_error("file-hash cache too large");
    others_.emplace_back(sha);
    r.state = static_cast<uint32_t>(others_.size());
  }
}

bool cacheTable::erase(std::string_view path) {
  if (slots_.empty()) return false;
  uint32_t s = slots_[slotOf(path)];
  // The record and its slot stay (a later put of the path takes them again),
  // so no probe sequence is ever broken.
  if (s == 0 || !recs_[s - 1].live()) return false;
  recs_[s - 1].state |= kDead;
  --live_;
  return true;
}

std::string_view cacheTable::path(const rec& r) const {
  const size_t k = static_cast<size_t>(&r - recs_.data());
  const size_t end = k + 1 < recs_.size() ? recs_[k + 1].pathOff : arena_.size();
  return std::string_view(arena_).substr(r.pathOff, end - r.pathOff);
}

std::string cacheTable::sha(const rec& r) const {
  if (!r.packed()) return others_[r.other()];
  return HexLower(r.digest);
}

bool cacheTable::shaEquals(const rec& r, std::string_view sha) const {
  if (!r.packed()) return EqualFoldASCII(others_[r.other()], sha);
  if (sha.size() != 64) return false;
  // The record's text (lower-case digits) against sha: one comparison for
  // the usual lower-case sha, letter case ignored otherwise.
  static constexpr char kDigits[] = "0123456789abcdef";
  char text[64];
  for (size_t i = 0; i < 32; ++i) {
    text[2 * i] = kDigits[r.digest[i] >> 4];
    text[2 * i + 1] = kDigits[r.digest[i] & 15];
  }
  const std::string_view mine(text, sizeof text);
  return mine == sha || EqualFoldASCII(mine, sha);
}

}  // namespace orvane::manifest
