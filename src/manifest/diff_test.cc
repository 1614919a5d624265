#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include "core/context.h"
#include "core/sha256.h"
#include "manifest/cache.h"
#include "manifest/manifest.h"
#include "testutil/testutil.h"

namespace orvane::manifest {
namespace {

namespace fs = std::filesystem;
using Records = std::unordered_map<std::string, cacheEntry>;
using Clock = std::chrono::steady_clock;

std::string sha(const std::string& text) { return Sha256Hex(text); }

std::vector<std::string> paths(const std::vector<Entry>& files) {
  std::vector<std::string> out;
  for (const Entry& e : files) out.push_back(e.Path);
  return out;
}

platform::FileInfo statOf(const std::string& p) {
  auto st = platform::Stat(p);
  EXPECT_TRUE(st) << p;
  return st.value_or(platform::FileInfo{});
}

TEST(Diff, DecidesEachKindOfFile) {
  testutil::TempDir dir;
  const std::string good = "good content", other = "other content";
  auto put = [&](const std::string& rel, const std::string& text) { testutil::WriteFile(dir / rel, text); };
  put("right.bin", good);
  put("right-nosize.bin", good);
  put("wrong.bin", other);
  put("size-differs.bin", good);
  put("UPPER.bin", good);
  put("ressystem/Option.mco", "player's own options");
  put("ressystem/OptionSound.mco", "orvane known-bad OptionSound.mco placeholder");
  put("ressystem/KeyMapping.mco", "bad, but published");

  const std::string g = sha(good);
  std::string gUpper = g;
  for (char& c : gUpper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  Manifest m;
  m.Files = {
      {"wrong.bin", g, int64_t(other.size()), "u", {}},
      {"right.bin", g, int64_t(good.size()), "u", {}},
      {"missing/file.bin", g, 0, "u", {}},
      {"right-nosize.bin", g, 0, "u", {}},
      {"size-differs.bin", g, int64_t(good.size()) + 1, "u", {}},
      {"UPPER.bin", gUpper, 0, "u", {}},
      {"ressystem/Option.mco", sha("published options"), 0, "u", {}},
      {"OVD9.ini", g, 0, "u", {}},
      {"ressystem/OptionSound.mco", sha("published sound"), 0, "u", {}},
      {"ressystem/KeyMapping.mco", sha("published keys"), 0, "u", {}},
  };
  Cache cache;
  // Stale records of files that turn out to be needed are dropped.
  for (auto p : {"wrong.bin", "missing/file.bin", "size-differs.bin", "OVD9.ini"}) {
    Cache::note(&cache, p, g, platform::FileInfo{1, 1});
  }
  auto need = m.Diff(Context::Background(), dir.path(), &cache, nullptr);
  ASSERT_TRUE(need) << need.error().message();
  EXPECT_EQ(paths(*need), (std::vector<std::string>{"wrong.bin", "missing/file.bin", "size-differs.bin",
                                                    "OVD9.ini", "ressystem/OptionSound.mco"}));
  EXPECT_EQ(cache.Records(), (Records{{"right.bin", {g, int64_t(good.size()), statOf(dir / "right.bin").modNanos}},
                                      {"right-nosize.bin", {g, 12, statOf(dir / "right-nosize.bin").modNanos}},
                                      {"UPPER.bin", {gUpper, 12, statOf(dir / "UPPER.bin").modNanos}}}))
      << "only files found right are recorded; seeds never";
}

// Whatever is not a regular file reached without a link counts as damaged:
// needed, never read (so never blocking), and never trusted from the cache.
TEST(Diff, LinksAndSpecialFilesAreDamaged) {
  testutil::TempDir dir, outside;
  const std::string good = "good content", g = sha(good);
  testutil::WriteFile(outside / "x.bin", good);
  testutil::WriteFile(dir / "right.bin", good);
  fs::create_directory_symlink(outside.path(), dir / "linked");
  fs::create_symlink(outside / "x.bin", dir / "link.bin");
  fs::create_symlink("/dev/zero", dir / "zero.bin");
  ASSERT_EQ(mkfifo((dir / "pipe.bin").c_str(), 0600), 0);
  fs::create_directories(dir / "ressystem");
  ASSERT_EQ(mkfifo((dir / "ressystem/Option.mco").c_str(), 0600), 0);
  testutil::WriteFile(dir / "blocked", "a file where a folder is needed");
  fs::create_directories(dir / "folder.bin");
  Manifest m;
  for (auto p : {"right.bin", "linked/x.bin", "link.bin", "zero.bin", "pipe.bin", "ressystem/Option.mco",
                 "blocked/y.bin", "folder.bin"}) {
    m.Files.push_back({p, g, 0, "u", {}});
  }
  Cache cache;
  // Records that a status following links would match.
  Cache::note(&cache, "link.bin", g, statOf(outside / "x.bin"));
  Cache::note(&cache, "linked/x.bin", g, statOf(outside / "x.bin"));
  auto need = m.Diff(Context::Background(), dir.path(), &cache, nullptr);
  ASSERT_TRUE(need) << need.error().message();
  EXPECT_EQ(paths(*need), (std::vector<std::string>{"linked/x.bin", "link.bin", "zero.bin", "pipe.bin",
                                                    "ressystem/Option.mco", "blocked/y.bin", "folder.bin"}));
  EXPECT_EQ(cache.Records(), (Records{{"right.bin", {g, 12, statOf(dir / "right.bin").modNanos}}}));
  // No game folder at all: everything is needed.
  need = m.Diff(Context::Background(), dir / "none", nullptr, nullptr);
  ASSERT_TRUE(need) << need.error().message();
  EXPECT_EQ(need->size(), m.Files.size());
}

TEST(Diff, BadSeedPublishedByTheManifestStays) {
  testutil::TempDir dir;
  testutil::WriteFile(dir / "ressystem/OptionSound.mco", "orvane known-bad OptionSound.mco placeholder");
  Manifest m;
  m.Files = {{"ressystem/OptionSound.mco", std::string(kBadOptionSoundDigest), 0, "u", {}}};
  auto need = m.Diff(Context::Background(), dir.path(), nullptr, nullptr);
  ASSERT_TRUE(need);
  EXPECT_TRUE(need->empty());
}

TEST(Diff, TrustsAMatchingRecordWithoutReading) {
  testutil::TempDir dir;
  testutil::WriteFile(dir / "a.bin", "actual content");
  auto info = statOf(dir / "a.bin");
  Cache cache;
  // The record claims a digest that the content does not have: a hit means
  // the file was not read.
  Cache::note(&cache, "a.bin", "CLAIMED", info);
  Manifest m;
  m.Files = {{"a.bin", "claimed", int64_t(info.size), "u", {}}};
  auto need = m.Diff(Context::Background(), dir.path(), &cache, nullptr);
  ASSERT_TRUE(need);
  EXPECT_TRUE(need->empty());

  // A changed modification time makes it read: the right content renews the record.
  const std::string content = "actual content";
  m.Files[0].SHA256 = sha(content);
  Cache::note(&cache, "a.bin", m.Files[0].SHA256, platform::FileInfo{info.size, info.modNanos - 1});
  testutil::TempDir saveDir;
  ASSERT_TRUE(cache.Save(saveDir.path()));
  need = m.Diff(Context::Background(), dir.path(), &cache, nullptr);
  ASSERT_TRUE(need);
  EXPECT_TRUE(need->empty());
  EXPECT_TRUE(cache.Dirty());
  EXPECT_EQ(cache.Records().at("a.bin"), (cacheEntry{m.Files[0].SHA256, info.size, info.modNanos}));
}

TEST(Diff, RepeatedPathSeesTheEarlierEntrysCacheChange) {
  // One-by-one: the first entry is hashed and noted with S2, so the second
  // entry's record (S1) is gone; it is hashed, found different and needed.
  testutil::TempDir dir;
  testutil::WriteFile(dir / "a", "two");
  auto info = statOf(dir / "a");
  const std::string s1 = sha("one"), s2 = sha("two");
  Cache cache;
  Cache::note(&cache, "a", s1, info);
  Manifest m;
  m.Files = {{"a", s2, 0, "u1", {}}, {"a", s1, 0, "u2", {}}};
  auto need = m.Diff(Context::Background(), dir.path(), &cache, nullptr);
  ASSERT_TRUE(need);
  ASSERT_EQ(need->size(), 1u);
  EXPECT_EQ((*need)[0].URL, "u2");
  EXPECT_TRUE(cache.Records().empty());
}

TEST(Diff, RepeatedPathInAnUnsortedManifest) {
  testutil::TempDir dir;
  testutil::WriteFile(dir / "a", "two");
  testutil::WriteFile(dir / "b", "bee");
  auto info = statOf(dir / "a");
  const std::string s1 = sha("one"), s2 = sha("two");
  Cache cache;
  Cache::note(&cache, "a", s1, info);
  Manifest m;
  m.Files = {{"b", sha("bee"), 0, "u0", {}}, {"a", s2, 0, "u1", {}}, {"c", s1, 0, "u2", {}},
             {"a", s1, 0, "u3", {}}, {"a", s2, 0, "u4", {}}};
  auto need = m.Diff(Context::Background(), dir.path(), &cache, nullptr);
  ASSERT_TRUE(need);
  std::vector<std::string> urls;
  for (const Entry& e : *need) urls.push_back(e.URL);
  // u3 finds the record of u1 (S2) and hashes; u4 is hashed again and noted.
  EXPECT_EQ(urls, (std::vector<std::string>{"u2", "u3"}));
  EXPECT_EQ(cache.Records(), (Records{{"a", {s2, info.size, info.modNanos}},
                                      {"b", {sha("bee"), 3, statOf(dir / "b").modNanos}}}));
}

// A folder of n files of five kinds, with stale records for most of them, and
// optional failures at chosen entries: a file name or a folder name on the
// way longer than the system allows (ENAMETOOLONG; a path below a plain file
// or a folder where a file is listed are no failures: such entries are
// needed).
struct Scenario {
  testutil::TempDir dir;
  Manifest m;
  Cache cache;
  Records initial;
  std::vector<int> kind;

  Scenario(int n, int statFailAt, int readFailAt) {
    testutil::WriteFile(dir / "plain", "x");
    for (int i = 0; i < n; ++i) {
      std::string rel = "d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".bin";
      std::string content = "content of " + std::to_string(i) + std::string(i % 13 * 100, 'z');
      std::string s = sha(content);
      int k = i % 5;
      if (i == statFailAt) {
        rel = "plain-" + std::string(300, 'n') + std::to_string(i);
        k = -1;
      } else if (i == readFailAt) {
        rel = "d0/" + std::string(300, 'n') + "/f" + std::to_string(i);
        k = -2;
      } else if (k != 3) {
        // Kind 2: the listed size, other bytes.
        testutil::WriteFile(dir / rel, k == 2 ? std::string(content.size(), '#') : content);
      }
      Entry e{rel, s, k == 1 || k < 0 ? 0 : int64_t(content.size()), "u", {}};
      m.Files.push_back(e);
      kind.push_back(k);
      if (k == 4) {
        Cache::note(&cache, rel, s, statOf(dir / rel));
      } else {
        Cache::note(&cache, rel, s, platform::FileInfo{1, 1});  // stale
      }
    }
    initial = cache.Records();
  }

  // The records a one-by-one walk leaves when it stops before entry stop.
  Records expected(int stop) {
    Records r = initial;
    for (int i = 0; i < stop; ++i) {
      const Entry& e = m.Files[i];
      if (kind[i] == 0 || kind[i] == 1) r[e.Path] = cacheEntry{e.SHA256, statOf(dir / e.Path).size,
                                                               statOf(dir / e.Path).modNanos};
      if (kind[i] == 2 || kind[i] == 3) r.erase(e.Path);
    }
    return r;
  }
};

TEST(Diff, ParallelWalkMatchesOneByOne) {
  struct Case {
    const char* name;
    int statFailAt, readFailAt;
    int wantFail;  // -1: success
  } cases[] = {
      {"no failure", -1, -1, -1},
      {"folder failure", -1, 230, 230},
      {"file failure", 170, -1, 170},
      {"folder failure before file failure", 240, 120, 120},
      {"file failure before folder failure", 120, 240, 120},
      {"folder failure at the first entry", -1, 0, 0},
  };
  for (const auto& c : cases) {
    const int n = 400;
    Scenario s(n, c.statFailAt, c.readFailAt);
    auto need = s.m.Diff(Context::Background(), s.dir.path(), &s.cache, nullptr);
    if (c.wantFail < 0) {
      ASSERT_TRUE(need) << c.name << ": " << need.error().message();
      std::vector<std::string> want;
      for (int i = 0; i < n; ++i) {
        if (s.kind[i] == 2 || s.kind[i] == 3) want.push_back(s.m.Files[i].Path);
      }
      EXPECT_EQ(paths(*need), want) << c.name;
      EXPECT_EQ(s.cache.Records(), s.expected(n)) << c.name;
    } else {
      ASSERT_FALSE(need) << c.name;
      const std::string& failPath = s.m.Files[c.wantFail].Path;
      EXPECT_NE(need.error().message().find(failPath), std::string::npos)
          << c.name << ": " << need.error().message();
      EXPECT_FALSE(need.error().Is(ErrNotExist)) << c.name;
      EXPECT_EQ(s.cache.Records(), s.expected(c.wantFail)) << c.name;
    }
  }
}

TEST(Diff, PermissionErrorNamesTheFile) {
  testutil::TempDir dir;
  testutil::WriteFile(dir / "locked.bin", "x");
  fs::permissions(dir / "locked.bin", fs::perms::none);
  if (std::FILE* f = std::fopen((dir / "locked.bin").c_str(), "rb")) {
    std::fclose(f);
    GTEST_SKIP() << "running with privileges that ignore file permissions";
  }
  Manifest m;
  m.Files = {{"locked.bin", "00", 0, "u", {}}};
  auto need = m.Diff(Context::Background(), dir.path(), nullptr, nullptr);
  ASSERT_FALSE(need);
  EXPECT_TRUE(need.error().Is(ErrPermission));
  EXPECT_NE(need.error().message().find("locked.bin"), std::string::npos);
}

TEST(Diff, CancelledContext) {
  testutil::TempDir dir;
  testutil::WriteFile(dir / "a", "x");
  Manifest m;
  m.Files = {{"a", "00", 0, "u", {}}};
  auto ctx = WithCancel(Context::Background());
  ctx.Cancel();
  int calls = 0;
  auto need = m.Diff(ctx, dir.path(), nullptr, [&](int64_t, int64_t) { ++calls; });
  ASSERT_FALSE(need);
  EXPECT_TRUE(need.error().Is(ErrCanceled));
  EXPECT_EQ(calls, 0);
}

struct Report {
  int64_t done, total;
  Clock::time_point at;
};

TEST(Diff, ProgressOfAnEmptyManifest) {
  std::vector<Report> got;
  auto need = Manifest{}.Diff(Context::Background(), "/nonexistent", nullptr,
                              [&](int64_t d, int64_t t) { got.push_back({d, t, Clock::now()}); });
  ASSERT_TRUE(need);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].done, 0);
  EXPECT_EQ(got[0].total, 0);
}

// n small files with a large file (1 GiB, sparse, all zeros) in the middle of
// the manifest: its hash takes a while, so a walk lasts that long.
struct SlowFolder {
  // The SHA-256 of 1 GiB of zero bytes.
  static constexpr const char* kZerosDigest = "49bc20df15e412a64472421e13fe86ff1c5165e18b2afccf160d4dc19fe68a14";
  testutil::TempDir dir;
  Manifest m;

  explicit SlowFolder(int n) {
    const std::string same = sha("same");
    for (int i = 0; i < n; ++i) {
      std::string rel = "p/f" + std::to_string(i);
      testutil::WriteFile(dir / rel, "same");
      m.Files.push_back({rel, same, 0, "u", {}});
    }
    testutil::WriteFile(dir / "p/slow", "");
    fs::resize_file(dir / "p/slow", int64_t{1} << 30);
    m.Files.insert(m.Files.begin() + n / 2, Entry{"p/slow", kZerosDigest, 0, "u", {}});
  }
};

TEST(Diff, CancelledMidway) {
  SlowFolder f(400);
  auto ctx = WithCancel(Context::Background());
  Cache cache;
  // Cancelled while the large file (entry 200) is hashed, once everything
  // else that can be is settled: the threads take entries in runs of 64, and
  // those after the large file in its run wait for it.
  const int64_t waiting = 64 - 200 % 64;
  auto need = f.m.Diff(ctx, f.dir.path(), &cache, [&](int64_t done, int64_t total) {
    if (done >= total - waiting) ctx.Cancel();
  });
  ASSERT_FALSE(need);
  EXPECT_TRUE(need.error().Is(ErrCanceled)) << need.error().message();
  // The entries before the large file keep their records; those after it were
  // hashed, but a one-by-one walk would never have reached them.
  auto records = cache.Records();
  for (int i = 0; i < 200; ++i) EXPECT_TRUE(records.count("p/f" + std::to_string(i))) << i;
  for (int i = 200; i < 400; ++i) EXPECT_FALSE(records.count("p/f" + std::to_string(i))) << i;
  EXPECT_FALSE(records.count("p/slow"));
}

TEST(Diff, ProgressIsThrottledAndEndsWithTotal) {
  const int n = 3000;
  SlowFolder f(n);
  Manifest& m = f.m;
  testutil::TempDir& dir = f.dir;
  std::vector<Report> got;
  auto start = Clock::now();
  auto need = m.Diff(Context::Background(), dir.path(), nullptr, [&](int64_t d, int64_t t) {
    got.push_back({d, t, Clock::now()});
  });
  ASSERT_TRUE(need) << need.error().message();
  EXPECT_TRUE(need->empty());

  const int64_t total = n + 1;
  ASSERT_GE(got.size(), 3u) << "the walk lasted as long as hashing 1 GiB";
  EXPECT_EQ(got.back().done, total);
  auto last = start;
  int64_t prev = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].total, total);
    EXPECT_GE(got[i].done, prev) << "reports never go back";
    if (i + 1 < got.size()) {
      EXPECT_LT(got[i].done, total) << "only the last report is complete";
      EXPECT_GE(got[i].at - last, std::chrono::milliseconds(150)) << "report " << i;
    }
    prev = got[i].done;
    last = got[i].at;
  }
}

TEST(Diff, ProgressComesFromTheCallingThread) {
  testutil::TempDir dir;
  Manifest m;
  for (int i = 0; i < 50; ++i) {
    testutil::WriteFile(dir / ("f" + std::to_string(i)), "x");
    m.Files.push_back({"f" + std::to_string(i), "00", 0, "u", {}});
  }
  auto me = std::this_thread::get_id();
  bool otherThread = false;
  auto need = m.Diff(Context::Background(), dir.path(), nullptr, [&](int64_t, int64_t) {
    otherThread |= std::this_thread::get_id() != me;
  });
  ASSERT_TRUE(need);
  EXPECT_EQ(need->size(), 50u);
  EXPECT_FALSE(otherThread);
}

}  // namespace
}  // namespace orvane::manifest
