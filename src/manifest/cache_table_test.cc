// The compact table against a plain map of the same records, under random
// puts, erases and lookups: the digests' text, letter case and all, comes
// back as given, and comparisons ignore case as on the text.
#include "manifest/cache_table.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "core/casefold.h"

namespace orvane::manifest {
namespace {

struct Model {
  std::string sha;
  int64_t size, mod;
};

TEST(CacheTable, AgreesWithAMapUnderRandomChanges) {
  std::mt19937_64 rng(20261216);
  auto n = [&](uint64_t k) { return rng() % k; };
  auto hex = [&](bool upper) {
    std::string s;
    for (int i = 0; i < 64; ++i) s += (upper ? "0123456789ABCDEF" : "0123456789abcdef")[n(16)];
    return s;
  };
  // Packed digests, upper- and mixed-case ones, short and odd texts.
  auto sha = [&]() -> std::string {
    switch (n(6)) {
      case 0: return hex(true);
      case 1: {
        std::string s = hex(false);
        s[n(64)] = 'E';
        return s;
      }
      case 2: return "abCD";
      case 3: return "";
      case 4: return hex(false).substr(0, 63) + "g";
      default: return hex(false);
    }
  };
  cacheTable t;
  std::map<std::string, Model> model;
  const int kPaths = 3000;
  for (int step = 0; step < 60000; ++step) {
    std::string path = "data/f" + std::to_string(n(kPaths)) + (n(50) == 0 ? "" : ".bin");
    switch (n(4)) {
      case 0:
      case 1: {
        Model m{sha(), int64_t(n(1000)) - 5, int64_t(rng())};
        t.put(path, m.sha, m.size, m.mod);
        model[path] = m;
        break;
      }
      case 2:
        EXPECT_EQ(t.erase(path), model.erase(path) == 1) << path;
        break;
      default: {
        const cacheTable::rec* r = t.find(path);
        auto it = model.find(path);
        ASSERT_EQ(r != nullptr, it != model.end()) << path;
        if (!r) break;
        EXPECT_EQ(t.path(*r), path);
        EXPECT_EQ(t.sha(*r), it->second.sha);
        EXPECT_EQ(r->size, it->second.size);
        EXPECT_EQ(r->mod, it->second.mod);
        // The digest compared as text, ignoring case, with itself in the
        // other case and with a near miss.
        std::string other = it->second.sha;
        for (char& c : other) c = c >= 'a' && c <= 'z' ? char(c - 32) : (c >= 'A' && c <= 'Z' ? char(c + 32) : c);
        EXPECT_TRUE(t.shaEquals(*r, it->second.sha));
        EXPECT_TRUE(t.shaEquals(*r, other));
        std::string miss = it->second.sha + "0";
        EXPECT_EQ(t.shaEquals(*r, miss), EqualFoldASCII(it->second.sha, miss));
        if (!other.empty()) {
          other[0] = other[0] == '0' ? '1' : '0';
          EXPECT_EQ(t.shaEquals(*r, other), EqualFoldASCII(it->second.sha, other));
        }
      }
    }
  }
  EXPECT_EQ(t.size(), model.size());
  std::map<std::string, Model> listed;
  t.forEach([&](const cacheTable::rec& r) { listed[std::string(t.path(r))] = Model{t.sha(r), r.size, r.mod}; });
  ASSERT_EQ(listed.size(), model.size());
  for (const auto& [p, m] : model) {
    EXPECT_EQ(listed[p].sha, m.sha) << p;
    EXPECT_EQ(listed[p].size, m.size) << p;
  }
}

// Records are listed in the order they were first put; a reserve before a
// load of many records keeps them all findable.
TEST(CacheTable, OrderAndReserve) {
  cacheTable t;
  t.reserve(100000);
  for (int i = 0; i < 100000; ++i) t.put("p" + std::to_string(i), std::string(64, 'a'), i, i);
  t.put("p5", "ff", 1, 1);  // an update keeps its place
  ASSERT_TRUE(t.erase("p7"));
  EXPECT_FALSE(t.erase("p7"));
  EXPECT_EQ(t.find("p7"), nullptr);
  EXPECT_EQ(t.size(), 99999u);
  std::vector<std::string> first;
  t.forEach([&](const cacheTable::rec& r) {
    if (first.size() < 8) first.emplace_back(t.path(r));
  });
  EXPECT_EQ(first, (std::vector<std::string>{"p0", "p1", "p2", "p3", "p4", "p5", "p6", "p8"}));
  for (int i : {0, 99999, 5}) ASSERT_NE(t.find("p" + std::to_string(i)), nullptr) << i;
  EXPECT_EQ(t.sha(*t.find("p5")), "ff");
  t.put("p7", "", 3, 4);  // back, in its first place
  EXPECT_EQ(t.find("p7")->size, 3);
}

}  // namespace
}  // namespace orvane::manifest
