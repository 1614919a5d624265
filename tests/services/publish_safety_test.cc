// Publishing while launchers read the store: the write order seen by a reader,
// a launcher update across a publish, publishes killed or out of space and run
// again, and pruning. The real vesk-publish, vesk and vesk-devserver.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "core/format.h"
#include "core/sha256.h"
#include "manifest/manifest.h"
#include "platform/platform.h"
#include "tests/common/devserver.h"
#include "tests/common/harness.h"
#include "tests/services/publish_run.h"
#include "testutil/testutil.h"

namespace orvane::servicetest {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

const std::string& kBase = kPublishBase;
constexpr auto publish = RunPublish;

std::vector<std::string> publishArgs(const std::string& src, const std::string& store, int version,
                                     std::vector<std::string> extra = {}) {
  std::vector<std::string> a = {"--src", src, "--out", store, "--version", std::to_string(version),
                                "--base-url", kBase, "--archive", "--archive-part-size", "1000000"};
  a.insert(a.end(), extra.begin(), extra.end());
  return a;
}

// A game of two large files (so that making their deltas takes a while) and
// many small ones; every file changes from one version to the next.
Files game(int v, int small = 200) {
  Files f;
  for (int b = 0; b < 2; b++) {
    std::string big = Bytes(2 << 20, 10 + b);
    for (int i = 1; i <= v; i++) big.replace(static_cast<size_t>(i) * 300000, 400, Bytes(400, 100 * v + i));
    f["data/big" + std::to_string(b) + ".bin"] = big;
  }
  for (int i = 0; i < small; i++) f["data/small/" + std::to_string(i) + ".bin"] = Bytes(16384, 1000 * v + i);
  f["version.txt"] = "version " + std::to_string(v);
  return f;
}

// The store path ("files/...") of an address under kBase.
std::string storeRel(const std::string& url) {
  return url.starts_with(kBase + "/") ? url.substr(kBase.size() + 1) : url;
}

// "" when every file m names is in store, whole (its size; its digest too
// when hash), else what is wrong.
std::string incomplete(const std::string& store, const manifest::Manifest& m, bool hash) {
  auto check = [&](const std::string& url, int64_t size, const std::string& sha) -> std::string {
    std::string p = store + "/" + storeRel(url);
    std::error_code ec;
    auto got = fs::file_size(p, ec);
    if (ec) return Sprintf("version %d: %s is missing", m.Version, storeRel(url));
    if (size > 0 && static_cast<int64_t>(got) != size) {
      return Sprintf("version %d: %s has %d of %d bytes", m.Version, storeRel(url), static_cast<int64_t>(got), size);
    }
    if (hash && !sha.empty() && Sha256Hex(testutil::ReadFile(p)) != sha) {
      return Sprintf("version %d: %s has other content", m.Version, storeRel(url));
    }
    return "";
  };
  auto entries = m.Files;
  for (const auto& p : m.Optional) entries.insert(entries.end(), p.Files.begin(), p.Files.end());
  for (const auto& e : entries) {
    if (auto why = check(e.URL, e.Size, e.SHA256); !why.empty()) return why;
    for (const auto& d : e.Deltas) {
      if (auto why = check(d.URL, d.Size, ""); !why.empty()) return why;
    }
  }
  if (m.Archive) {
    for (const auto& part : m.Archive->Parts) {
      if (auto why = check(part.URL, part.Size, part.SHA256); !why.empty()) return why;
    }
  }
  return "";
}

manifest::Manifest parse(const std::string& text) {
  auto m = manifest::Parse(text);
  EXPECT_TRUE(m.has_value()) << (m ? "" : m.error().message());
  return m ? *m : manifest::Manifest{};
}

// The publisher's temporary files left anywhere in the store.
std::vector<std::string> temps(const std::string& store) {
  std::vector<std::string> out;
  for (const auto& de : fs::recursive_directory_iterator(store)) {
    std::string name = de.path().filename().string();
    if (name.starts_with(".publish-")) out.push_back(fs::relative(de.path(), store).string());
  }
  return out;
}

TEST(PublishWhileReading, AReaderOnlyEverSeesWholeVersionsAndThePreviousOneStays) {
  testutil::TempDir dir;
  std::string store = dir / "store";
  MakeFolder(dir / "src1", game(1, 60));
  ASSERT_EQ(publish(publishArgs(dir / "src1", store, 1)).status, 0);

  // A reader polls the store as a launcher would see it: the manifest, then
  // every file it names. The manifest seen before the current one must stay
  // whole too (an update may have started from it). What is found counts
  // only when manifest.json still names the same version after the look: a
  // later publish (and its prune) may otherwise have run in between.
  std::atomic<bool> stop = false;
  std::vector<std::string> problems;
  std::set<int64_t> seen;
  int polls = 0;
  auto current = [&]() -> std::optional<manifest::Manifest> {
    auto m = manifest::Parse(testutil::ReadFile(store + "/manifest.json"));
    if (!m) {
      problems.push_back("manifest.json does not parse: " + m.error().message());
      return std::nullopt;
    }
    return std::move(*m);
  };
  std::thread reader([&] {
    std::optional<manifest::Manifest> last, previous;
    while (!stop && problems.empty()) {
      auto m = current();
      if (!m) break;
      if (last && last->Version != m->Version) previous = std::move(last);
      seen.insert(m->Version);
      std::vector<std::string> found;
      for (const auto& v : {m, previous}) {
        if (!v) continue;
        if (auto why = incomplete(store, *v, false); !why.empty()) found.push_back(why);
      }
      auto after = current();
      if (!after) break;
      if (after->Version == m->Version) problems.insert(problems.end(), found.begin(), found.end());
      last = std::move(*m);
      polls++;
    }
  });
  for (int v = 2; v <= 5; v++) {
    MakeFolder(dir / ("src" + std::to_string(v)), game(v, 60));
    auto r = publish(publishArgs(dir / ("src" + std::to_string(v)), store, v, {"--prune", "--delta-history", "1"}));
    EXPECT_EQ(r.status, 0) << r.err;
  }
  stop = true;
  reader.join();
  EXPECT_THAT(problems, ::testing::IsEmpty());
  // It read while publishes ran: it saw the versions change.
  EXPECT_GE(seen.size(), 3u) << polls << " polls";
  EXPECT_EQ(incomplete(store, parse(testutil::ReadFile(store + "/manifest.json")), true), "");
  EXPECT_THAT(temps(store), ::testing::IsEmpty());
}

// A launcher update of version 1 that is under way while version 2 is
// published (and the store pruned) ends with all of version 1; the next
// update brings all of version 2.
TEST(PublishWhileUpdating, TheRunningUpdateFinishesItsVersionAndTheNextBringsTheNewOne) {
  for (bool archive : {false, true}) {
    SCOPED_TRACE(archive ? "first install from the archive" : "first install file by file");
    Store store;
    ASSERT_TRUE(store.ok());
    testutil::TempDir dir;
    Files v1, v2;
    for (int i = 0; i < 40; i++) {
      v1["data/" + std::to_string(i) + ".bin"] = Bytes(128 << 10, 7000 + i);
      if (i % 4 != 3) v2["data/" + std::to_string(i) + ".bin"] = Bytes(128 << 10, 8000 + i);
    }
    v2["data/new.bin"] = "only in version 2";
    std::vector<std::string> extra = {"--prune", "--delta-history", "1"};
    if (archive) extra.push_back("--archive");
    ASSERT_TRUE(store.Publish(v1, 1, extra));
    store.Clear();

    std::string gameDir = dir / "game";
    Child update({Program("vesk"), "update", "--game-dir", gameDir, "--manifest", store.manifestURL(),
                  "--limit-rate", "1M"},
                 {.out = SpawnOptions::Stream::kNull, .err = SpawnOptions::Stream::kNull});
    ASSERT_TRUE(update.ok());
    // Publish once the update has its manifest and has begun downloading.
    ASSERT_TRUE(Eventually([&] { return !store.Log("/store/" + std::string(archive ? "archive" : "files")).empty(); }));
    ASSERT_TRUE(store.Publish(v2, 2, extra));
    int status = update.Wait();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "update status " << status;
    for (const auto& [path, content] : v1) {
      EXPECT_TRUE(testutil::ReadFile(gameDir + "/" + path) == content) << path << " is not version 1's";
    }
    EXPECT_FALSE(fs::exists(gameDir + "/data/new.bin"));

    auto again = servicetest::Run({Program("vesk"), "update", "--game-dir", gameDir, "--manifest", store.manifestURL()});
    ASSERT_EQ(again.status, 0) << again.err;
    for (const auto& [path, content] : v2) {
      EXPECT_TRUE(testutil::ReadFile(gameDir + "/" + path) == content) << path << " is not version 2's";
    }
    auto verify = servicetest::Run({Program("vesk"), "verify", "--game-dir", gameDir, "--manifest", store.manifestURL()});
    EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
  }
}

class PublishInterrupted : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeFolder(dir_ / "src1", game(1));
    MakeFolder(dir_ / "src2", game(2));
    // What publishing version 2 in one go gives.
    ASSERT_EQ(publish(publishArgs(dir_ / "src1", dir_ / "ref", 1)).status, 0);
    ASSERT_EQ(publish(publishArgs(dir_ / "src2", dir_ / "ref", 2)).status, 0);
    reference_ = testutil::ReadFile(dir_ / "ref/manifest.json");
  }

  // A store holding version 1 only.
  std::string freshStore(const std::string& name) {
    std::string store = dir_ / name;
    EXPECT_EQ(publish(publishArgs(dir_ / "src1", store, 1)).status, 0);
    return store;
  }

  // After an interrupted publish: version 1 is served, whole (or, when
  // mayHaveFinished, version 2 whole); then the same publish run again
  // completes and gives what one uninterrupted publish gives.
  void expectServedWholeAndRerunCompletes(const std::string& store, const std::string& v1Text,
                                          bool mayHaveFinished) {
    std::string text = testutil::ReadFile(store + "/manifest.json");
    if (!(mayHaveFinished && text == reference_)) {
      EXPECT_EQ(text, v1Text) << "the previous version is still served";
    }
    EXPECT_EQ(incomplete(store, parse(text), true), "");
    auto r = publish(publishArgs(dir_ / "src2", store, 2));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(testutil::ReadFile(store + "/manifest.json"), reference_);
    EXPECT_EQ(testutil::ReadFile(store + "/manifests/2.json"), reference_);
    EXPECT_EQ(incomplete(store, parse(reference_), true), "");
    EXPECT_THAT(temps(store), ::testing::IsEmpty()) << "the rerun removed what the killed run left";
  }

  testutil::TempDir dir_;
  std::string reference_;
};

size_t count(const std::string& dir, const std::function<bool(const std::string&)>& pred) {
  size_t n = 0;
  std::error_code ec;
  for (const auto& de : fs::directory_iterator(dir, ec)) n += pred(de.path().filename().string()) ? 1 : 0;
  return n;
}

TEST_F(PublishInterrupted, KilledAtAnyStepTheStoreServesThePreviousVersionAndARerunCompletes) {
  auto isTemp = [](const std::string& n) { return n.starts_with(".publish-"); };
  auto any = [](const std::string&) { return true; };
  struct Case {
    const char* name;
    // When to kill, looking at the store.
    std::function<bool(const std::string& store, size_t files1)> when;
    bool mayHaveFinished;  // the kill may come after the last rename
  } cases[] = {
      {"while contents are copied",
       [&](const std::string& s, size_t files1) { return count(s + "/files", any) >= files1 + 40; }, false},
      {"while a content is written under its temporary name",
       [&](const std::string& s, size_t) { return count(s + "/files", isTemp) > 0; }, false},
      {"while deltas are made",
       [&](const std::string& s, size_t) { return count(s + "/deltas", [&](const std::string& n) { return !isTemp(n); }) > 0; },
       false},
      {"once the archive is in place",
       [&](const std::string& s, size_t) { return fs::exists(s + "/archive/2.tar.zst.000"); }, true},
      {"once the version's manifest is in place",
       [&](const std::string& s, size_t) { return fs::exists(s + "/manifests/2.json"); }, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string store = freshStore("store" + std::to_string(++n));
    std::string v1Text = testutil::ReadFile(store + "/manifest.json");
    size_t files1 = count(store + "/files", any);
    std::vector<std::string> argv = {Program("vesk-publish")};
    for (auto& a : publishArgs(dir_ / "src2", store, 2)) argv.push_back(a);
    Child run(argv, {.out = SpawnOptions::Stream::kNull, .err = SpawnOptions::Stream::kNull});
    ASSERT_TRUE(run.ok());
    bool reached = false;
    while (!(reached = c.when(store, files1)) && !run.WaitFor(0)) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    run.Signal(SIGKILL);
    ASSERT_TRUE(reached) << "the publish ended before the point";
    expectServedWholeAndRerunCompletes(store, v1Text, c.mayHaveFinished);
  }
}

TEST_F(PublishInterrupted, OutOfSpaceFailsWithTheReasonAndARerunCompletes) {
  std::string store = freshStore("store");
  std::string v1Text = testutil::ReadFile(store + "/manifest.json");
  // Files may grow to 1 MiB, the large contents are 2 MiB: writing them
  // fails as on a full disk (the signal ignored, the write gives EFBIG).
  std::vector<std::string> argv = {"bash", "-c", "trap '' XFSZ; ulimit -f 1024; exec \"$0\" \"$@\"",
                                   Program("vesk-publish")};
  for (auto& a : publishArgs(dir_ / "src2", store, 2)) argv.push_back(a);
  auto r = servicetest::Run(argv);
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("file too large"));
  EXPECT_THAT(temps(store), ::testing::IsEmpty()) << "a failed publish removes its temporary files";
  expectServedWholeAndRerunCompletes(store, v1Text, false);
}

// Caches keep a version's archive under its name for a year: a version
// number is published again only with the same content (a rerun).
TEST(Republish, AVersionNumberIsPublishedAgainOnlyWithTheSameContent) {
  testutil::TempDir dir;
  std::string store = dir / "store";
  Files v1 = game(1, 5);
  MakeFolder(dir / "src", v1);
  ASSERT_EQ(publish(publishArgs(dir / "src", store, 1)).status, 0);
  std::string text = testutil::ReadFile(store + "/manifest.json");
  std::string part = testutil::ReadFile(store + "/archive/1.tar.zst.000");

  Files changed = v1;
  changed["version.txt"] = "other content";
  MakeFolder(dir / "src", changed);
  auto r = publish(publishArgs(dir / "src", store, 1));
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("version 1 is already published with other content"));
  EXPECT_EQ(testutil::ReadFile(store + "/manifest.json"), text);
  EXPECT_TRUE(testutil::ReadFile(store + "/archive/1.tar.zst.000") == part) << "the archive is untouched";
  EXPECT_THAT(temps(store), ::testing::IsEmpty());

  MakeFolder(dir / "src", v1);
  r = publish(publishArgs(dir / "src", store, 1, {"--delta-history", "0"}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testutil::ReadFile(store + "/manifest.json"), text);
}

TEST(Prune, KeepsTheLastVersionsAndAnythingYoungerAndRemovesTheRest) {
  testutil::TempDir dir;
  std::string store = dir / "store";
  std::map<int, std::string> texts;
  for (int v = 1; v <= 4; v++) {
    MakeFolder(dir / ("src" + std::to_string(v)), game(v, 5));
    ASSERT_EQ(publish(publishArgs(dir / ("src" + std::to_string(v)), store, v)).status, 0);
    texts[v] = testutil::ReadFile(store + "/manifest.json");
  }
  // Unnamed files: one written before the kept versions, one after.
  testutil::WriteFile(store + "/files/stray-old", "old");
  fs::last_write_time(store + "/files/stray-old", fs::last_write_time(store + "/manifests/1.json"));
  testutil::WriteFile(store + "/files/stray-young", "young");

  // One publish at a time: a held lock refuses the prune.
  {
    auto lock = platform::FileLock::TryLock(store + "/.publish.lock");
    ASSERT_TRUE(lock.has_value());
    auto r = publish({"prune", "--out", store});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("another vesk-publish is writing into this store"));
  }

  auto r = publish({"prune", "--out", store, "--delta-history", "1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("kept versions 4, 3"));
  for (int v : {3, 4}) {
    EXPECT_EQ(incomplete(store, parse(texts[v]), true), "") << "version " << v;
    EXPECT_TRUE(fs::exists(store + "/manifests/" + std::to_string(v) + ".json"));
  }
  for (int v : {1, 2}) {
    EXPECT_FALSE(fs::exists(store + "/manifests/" + std::to_string(v) + ".json"));
    EXPECT_FALSE(fs::exists(store + "/archive/" + std::to_string(v) + ".tar.zst.000"));
  }
  // Contents only versions 1 and 2 had are gone; their deltas too.
  auto v2 = parse(texts[2]);
  for (const auto& e : v2.Files) {
    if (e.Path.starts_with("data/small/")) {
      EXPECT_FALSE(fs::exists(store + "/" + storeRel(e.URL))) << e.Path;
    }
  }
  EXPECT_FALSE(fs::exists(store + "/files/stray-old"));
  EXPECT_TRUE(fs::exists(store + "/files/stray-young")) << "nothing younger than the kept versions goes";

  // The default keeps two earlier versions; a history of 0 still keeps the
  // one before the current, which an update may have started from.
  for (auto [history, keptText] : {std::pair{"0", "kept versions 4, 3;"}, std::pair{"2", "kept versions 4, 3;"}}) {
    auto again = publish({"prune", "--out", store, "--delta-history", history});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_THAT(again.err, HasSubstr(keptText));
    EXPECT_EQ(incomplete(store, parse(texts[3]), true), "");
  }
  // A publish with --prune prunes after publishing.
  MakeFolder(dir / "src5", game(5, 5));
  r = publish(publishArgs(dir / "src5", store, 5, {"--prune", "--delta-history", "1"}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("prune: kept versions 5, 4;"));
  EXPECT_FALSE(fs::exists(store + "/manifests/3.json"));
  EXPECT_EQ(incomplete(store, parse(texts[4]), true), "");

  auto bad = publish({"prune", "--out", dir / "nothing"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_THAT(bad.err, HasSubstr("not a store"));
}

}  // namespace
}  // namespace orvane::servicetest
