// The records of the file-hash cache, held compactly: a game of hundreds of
// thousands of files keeps one record a file in memory during every update.
// Paths live in one arena; a digest of 64 lower-case hexadecimal digits (what
// every published manifest gives) is kept as its 32 bytes, any other text as
// it was given; records are found through an open-addressing index of 32-bit
// slots. Not synchronised: Cache guards it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::manifest {

class cacheTable {
 public:
  // A record: 56 bytes. A path's length is where the next record's path
  // begins (paths are added to the arena in the order of the records).
  struct rec {
    int64_t size = 0;
    int64_t mod = 0;
    std::array<uint8_t, 32> digest{};  // when packed()
    uint32_t pathOff = 0;
    uint32_t state = 0;  // kDead bit; below it 0 (packed) or the index of the digest's text in others_ plus one

    bool live() const { return (state & kDead) == 0; }
    bool packed() const { return (state & ~kDead) == 0; }
    uint32_t other() const { return (state & ~kDead) - 1; }
  };
  static constexpr uint32_t kDead = 0x80000000u;
  static_assert(sizeof(rec) == 56);

  // Room for n records without growing the index.
  void reserve(size_t n);
  // The live record of path, or null.
  const rec* find(std::string_view path) const;
  // Sets path's record (a new one, or the one it had).
  void put(std::string_view path, std::string_view sha, int64_t size, int64_t mod);
  // Removes path's record; true when there was one.
  bool erase(std::string_view path);
  size_t size() const { return live_; }

  std::string_view path(const rec& r) const;
  // The digest's text as it was given (a packed one in lower case, as given).
  std::string sha(const rec& r) const;
  // Whether r's digest is sha, ignoring the letter case of both.
  bool shaEquals(const rec& r, std::string_view sha) const;

  // Calls f(record) for every live record, in the order they were first put.
  template <class F>
  void forEach(F f) const {
    for (const rec& r : recs_) {
      if (r.live()) f(r);
    }
  }

 private:
  // The slot that holds path's record, or the empty slot where it would go.
  size_t slotOf(std::string_view path) const;
  void grow(size_t slots);

  std::string arena_;
  std::vector<rec> recs_;
  std::vector<std::string> others_;
  std::vector<uint32_t> slots_;  // 0: empty; else the index of a record plus one
  size_t live_ = 0;
};

}  // namespace orvane::manifest
