#include "patch/patch.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>

#include "net/testservers.h"
#include "core/sha256.h"
#include "testutil/testutil.h"

namespace orvane::patch {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testutil::TempDir;

// A store whose answers the test scripts per path: a queue of statuses before
// the content is served, and a count of requests.
class Store {
 public:
  Store() {
    srv_.http().Get("/(.*)", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      hits_[req.path]++;
      auto& q = script_[req.path];
      if (!q.empty()) {
        res.status = q.front();
        q.erase(q.begin());
        return;
      }
      auto it = files_.find(req.path);
      if (it == files_.end()) {
        res.status = 404;
        return;
      }
      res.set_content(it->second, "application/octet-stream");
    });
    srv_.Start();
  }
  std::string Put(const std::string& path, std::string content) {
    std::lock_guard lock(mu_);
    files_[path] = std::move(content);
    return srv_.base() + path;
  }
  void Script(const std::string& path, std::vector<int> statuses) {
    std::lock_guard lock(mu_);
    script_[path] = std::move(statuses);
  }
  int Hits(const std::string& path) {
    std::lock_guard lock(mu_);
    return hits_[path];
  }
  std::string URL(const std::string& path) const { return srv_.base() + path; }

 private:
  net::testing::Server srv_;
  std::mutex mu_;
  std::map<std::string, std::string> files_;
  std::map<std::string, std::vector<int>> script_;
  std::map<std::string, int> hits_;
};

manifest::Entry entryFor(Store& s, const std::string& path, const std::string& content) {
  manifest::Entry e;
  e.Path = path;
  e.SHA256 = Sha256Hex(content);
  e.Size = static_cast<int64_t>(content.size());
  e.URL = s.Put("/files/" + path, content);
  return e;
}

bool noTempFiles(const std::string& dir) {
  for (auto& f : fs::recursive_directory_iterator(dir)) {
    if (f.path().filename().string().starts_with(".patch-")) return false;
  }
  return true;
}

TEST(Apply, InstallsEveryEntryAndReportsProgress) {
  Store store;
  TempDir game;
  std::vector<manifest::Entry> entries;
  for (int i = 0; i < 12; i++) {
    entries.push_back(entryFor(store, "d" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".bin",
                               std::string(1000 + i * 5000, static_cast<char>('a' + i))));
  }
  testutil::WriteFile(game / "d0/f0.bin", "old content");
  for (int conc : {0, 4}) {
    SCOPED_TRACE(conc);
    std::mutex mu;
    std::vector<int64_t> dones;
    std::map<std::string, int64_t> landed;  // path: size it landed with
    Options o;
    o.Concurrency = conc;
    o.Landed = [&](const manifest::Entry& e, const Result<platform::NodeInfo>& st) {
      std::lock_guard lock(mu);
      ASSERT_TRUE(st) << st.error().message();
      EXPECT_TRUE(st->regular());
      EXPECT_TRUE(landed.emplace(e.Path, st->file.size).second) << e.Path;
    };
    o.Progress = [&](int64_t done, int64_t total, const manifest::Entry& e) {
      std::lock_guard lock(mu);
      EXPECT_EQ(total, 12);
      EXPECT_TRUE(landed.count(e.Path)) << "progress before landing: " << e.Path;
      dones.push_back(done);
    };
    auto st = Apply(Context(), entries, game.path(), o);
    ASSERT_TRUE(st) << st.error().message();
    std::sort(dones.begin(), dones.end());
    ASSERT_EQ(dones.size(), 12u);
    for (int i = 0; i < 12; i++) EXPECT_EQ(dones[i], i + 1);
    for (auto& e : entries) {
      EXPECT_EQ(Sha256Hex(testutil::ReadFile(game / e.Path)), e.SHA256);
      EXPECT_EQ(landed[e.Path], e.Size) << e.Path;
    }
    EXPECT_TRUE(noTempFiles(game.path()));
  }
  // Nothing to do: success, no progress.
  Options o;
  o.Progress = [](int64_t, int64_t, const manifest::Entry&) { ADD_FAILURE() << "progress"; };
  EXPECT_TRUE(Apply(Context(), {}, game.path(), o));
}

TEST(Apply, NotOnServerStopsWithoutRetries) {
  Store store;
  TempDir game;
  manifest::Entry e = entryFor(store, "a/b.bin", "content");
  store.Script("/files/a/b.bin", {404});
  auto st = Apply(Context(), {e}, game.path(), {});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "patch a/b.bin: file not on the server (http 404)");
  EXPECT_TRUE(st.error().Is(errNotOnServer));
  EXPECT_EQ(store.Hits("/files/a/b.bin"), 1);

  store.Script("/files/a/b.bin", {410});
  st = Apply(Context(), {e}, game.path(), {});
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(errNotOnServer));
  EXPECT_EQ(st.error().message(), "patch a/b.bin: file not on the server (http 410)");
}

TEST(Apply, ServerErrorsAreRetriedWithPauses) {
  Store store;
  TempDir game;
  manifest::Entry e = entryFor(store, "x.bin", "xyz");
  store.Script("/files/x.bin", {500, 503});
  auto t0 = std::chrono::steady_clock::now();
  auto st = Apply(Context(), {e}, game.path(), {});
  auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(store.Hits("/files/x.bin"), 3);
  EXPECT_GE(took, 1500ms);  // 500 ms, then 1 s
  EXPECT_EQ(testutil::ReadFile(game / "x.bin"), "xyz");

  store.Script("/files/x.bin", {500, 500, 502});
  st = Apply(Context(), {e}, game.path(), {});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "patch x.bin: http 502");
}

TEST(Apply, WrongContentNeverReplacesTheFile) {
  Store store;
  TempDir game;
  manifest::Entry e = entryFor(store, "f.bin", "published");
  testutil::WriteFile(game / "f.bin", "old");

  manifest::Entry wrongSize = e;
  wrongSize.Size = 5;
  auto st = Apply(Context(), {wrongSize}, game.path(), {});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "patch f.bin: size mismatch: got 9, want 5");
  EXPECT_EQ(store.Hits("/files/f.bin"), 3);

  manifest::Entry wrongHash = e;
  wrongHash.SHA256 = std::string(64, 'A');
  st = Apply(Context(), {wrongHash}, game.path(), {});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            "patch f.bin: hash mismatch: got " + Sha256Hex("published") + ", want " + std::string(64, 'A'));
  EXPECT_EQ(testutil::ReadFile(game / "f.bin"), "old");
  EXPECT_TRUE(noTempFiles(game.path()));

  // Size 0: only the digest counts; digests compare without regard to case.
  manifest::Entry noSize = e;
  noSize.Size = 0;
  for (auto& c : noSize.SHA256) c = static_cast<char>(std::toupper(c));
  ASSERT_TRUE(Apply(Context(), {noSize}, game.path(), {}));
  EXPECT_EQ(testutil::ReadFile(game / "f.bin"), "published");
}

TEST(Apply, DeltasAndTheirFallback) {
  Store store;
  TempDir game, tmp;
  std::string old(200000, 0), neu;
  for (size_t i = 0; i < old.size(); i++) old[i] = static_cast<char>(i * 7 % 251);
  neu = old;
  neu.replace(5000, 100, std::string(300, 'q'));
  manifest::Entry e = entryFor(store, "g/file.dat", neu);
  std::string good = testutil::BsdiffPatch(tmp, old, neu);
  std::string bad = testutil::BsdiffPatch(tmp, old, neu + "!");
  e.Deltas = {{std::string(64, '0'), store.Put("/d/never", good), 0},
              {Sha256Hex(old), store.Put("/d/good", good), static_cast<int64_t>(good.size())}};

  testutil::WriteFile(game / "g/file.dat", old);
  ASSERT_TRUE(Apply(Context(), {e}, game.path(), {}));
  EXPECT_EQ(testutil::ReadFile(game / "g/file.dat"), neu);
  EXPECT_EQ(store.Hits("/d/good"), 1);
  EXPECT_EQ(store.Hits("/d/never"), 0);
  EXPECT_EQ(store.Hits("/files/g/file.dat"), 0);

  // The good patch with its header declaring 4 GiB of new content.
  std::string huge = good;
  for (int i = 24; i < 32; i++) huge[i] = i == 28 ? 1 : 0;
  // A patch whose result is wrong, one of the wrong announced size, one that
  // is missing, one that declares far more than the file's size, and patch
  // sizes at the top of the range all fall back to the whole file in the same
  // attempt; so does a file of no size given, whose result is never used.
  struct Case {
    const char* name;
    manifest::Delta d;
    int64_t size = 0;  // the entry's size, when not the file's
  } cases[] = {
      {"wrong result", {Sha256Hex(old), store.Put("/d/bad", bad), 0}},
      {"size mismatch", {Sha256Hex(old), store.Put("/d/short", good), static_cast<int64_t>(good.size()) + 1}},
      {"missing", {Sha256Hex(old), store.URL("/d/missing"), 0}},
      {"4 GiB declared", {Sha256Hex(old), store.Put("/d/huge", huge), 0}},
      {"patch size at the top of the range", {Sha256Hex(old), store.Put("/d/max", good), INT64_MAX}},
      {"patch size 1 KiB below the top", {Sha256Hex(old), store.Put("/d/max1k", good), INT64_MAX - 1024}},
      {"entry of no size", {Sha256Hex(old), store.Put("/d/nosize", good), 0}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::WriteFile(game / "g/file.dat", old);
    manifest::Entry x = e;
    if (c.size != 0) x.Size = c.size;
    x.Deltas = {c.d};
    int before = store.Hits("/files/g/file.dat");
    ASSERT_TRUE(Apply(Context(), {x}, game.path(), {}));
    EXPECT_EQ(testutil::ReadFile(game / "g/file.dat"), neu);
    EXPECT_EQ(store.Hits("/files/g/file.dat"), before + 1);
  }
  EXPECT_TRUE(noTempFiles(game.path()));
}

// Links, special files and files where folders are needed: nothing is
// written, read or removed outside the game folder, nothing blocks, and what
// stands in the way is replaced unless it is protected.
TEST(Apply, LinksAndSpecialFilesInTheWayAreReplaced) {
  Store store;
  TempDir game, outside, tmp;
  const std::string old(5000, 'o'), neu = old + "new";
  const std::string patch = testutil::BsdiffPatch(tmp, old, neu);
  testutil::WriteFile(outside / "x.bin", "outside");
  testutil::WriteFile(outside / "old.dat", old);
  fs::create_directory_symlink(outside.path(), game / "data");
  fs::create_symlink(outside / "old.dat", game / "link.dat");
  fs::create_symlink("/dev/zero", game / "zero.dat");
  ASSERT_EQ(::mkfifo((game / "pipe.dat").c_str(), 0600), 0);
  testutil::WriteFile(game / "a", "a file where a folder is needed");
  auto withDelta = [&](manifest::Entry e) {
    e.Deltas = {{Sha256Hex(old), store.Put("/d/" + e.Path, patch), static_cast<int64_t>(patch.size())},
                {Sha256Hex(""), store.Put("/d0/" + e.Path, patch), static_cast<int64_t>(patch.size())}};
    return e;
  };
  std::vector<manifest::Entry> entries = {
      entryFor(store, "data/x.bin", "new x"), withDelta(entryFor(store, "link.dat", neu)),
      withDelta(entryFor(store, "zero.dat", neu)), withDelta(entryFor(store, "pipe.dat", neu)),
      entryFor(store, "a/b", "new b")};
  ASSERT_TRUE(Apply(Context(), entries, game.path(), {}));
  EXPECT_EQ(testutil::ReadFile(outside / "x.bin"), "outside");
  EXPECT_EQ(testutil::ReadFile(outside / "old.dat"), old);
  EXPECT_EQ(std::distance(fs::directory_iterator(outside.path()), fs::directory_iterator()), 2);
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(game / "data")));
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(game / "a")));
  for (const auto& e : entries) {
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(game / e.Path))) << e.Path;
    EXPECT_EQ(Sha256Hex(testutil::ReadFile(game / e.Path)), e.SHA256) << e.Path;
    // Never patched from what a link or a special file gave: the whole file.
    EXPECT_EQ(store.Hits("/files/" + e.Path), 1) << e.Path;
    EXPECT_EQ(store.Hits("/d/" + e.Path) + store.Hits("/d0/" + e.Path), 0) << e.Path;
  }

  // A protected path in the way stays, and the entry fails.
  testutil::WriteFile(game / "keep", "protected");
  fs::create_directory_symlink(outside.path(), game / "keeplink");
  Options opts;
  opts.Protected = [](const std::string& rel) { return rel == "keep" || rel == "keeplink"; };
  for (const char* path : {"keep/c", "keeplink/c"}) {
    auto st = Apply(Context(), {entryFor(store, path, "c")}, game.path(), opts);
    ASSERT_FALSE(st);
    std::string top = std::string(path).substr(0, std::string(path).find('/'));
    EXPECT_EQ(st.error().message(), "patch " + std::string(path) + ": mkdir " + (game / top) + ": not a directory");
  }
  EXPECT_EQ(testutil::ReadFile(game / "keep"), "protected");
  EXPECT_TRUE(fs::is_symlink(game / "keeplink"));
  EXPECT_EQ(std::distance(fs::directory_iterator(outside.path()), fs::directory_iterator()), 2);
  EXPECT_TRUE(noTempFiles(game.path()));
}

// A worker keeps the folder it writes into for the files that follow in it.
// Should the folder go while it does (removed, or a link put in its place),
// the next file walks to it again: it lands in a real folder of the game
// folder, never in the removed one and never through the link.
TEST(Apply, AFolderThatGoesBetweenItsFilesIsMadeAgain) {
  struct Case {
    const char* name;
    bool link;  // a link to a folder outside takes the folder's place
  } cases[] = {{"removed", false}, {"replaced by a link", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Store store;
    TempDir game, outside;
    std::vector<manifest::Entry> entries;
    for (int i = 0; i < 4; i++) {
      entries.push_back(entryFor(store, "data/sub/f" + std::to_string(i) + ".bin", std::string(100 + i, 'a' + i)));
    }
    entries.push_back(entryFor(store, "top.bin", "top"));
    Options o;
    o.Concurrency = 1;
    o.Progress = [&](int64_t done, int64_t, const manifest::Entry&) {
      if (done != 2) return;
      fs::remove_all(game / "data");
      if (c.link) fs::create_directory_symlink(outside.path(), game / "data");
    };
    auto st = Apply(Context(), entries, game.path(), o);
    ASSERT_TRUE(st) << st.error().message();
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(game / "data")));
    // The two files before the removal went with their folder.
    for (int i = 0; i < 4; i++) {
      EXPECT_EQ(fs::exists(game / entries[i].Path), i >= 2) << entries[i].Path;
    }
    for (int i = 2; i < 5; i++) {
      EXPECT_EQ(Sha256Hex(testutil::ReadFile(game / entries[i].Path)), entries[i].SHA256) << entries[i].Path;
    }
    EXPECT_TRUE(fs::is_empty(outside.path()));
    EXPECT_TRUE(noTempFiles(game.path()));
  }
}

TEST(Apply, CancellationAndFirstErrorWins) {
  Store store;
  TempDir game;
  manifest::Entry e = entryFor(store, "x.bin", "xyz");
  store.Script("/files/x.bin", {500, 500, 500});
  CancelContext cc = WithCancel(Context());
  std::jthread canceller([&] {
    std::this_thread::sleep_for(200ms);
    cc.Cancel();
  });
  auto t0 = std::chrono::steady_clock::now();
  auto st = Apply(cc, {e}, game.path(), {});
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(ErrCanceled)) << st.error().message();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 450ms);

  // The first failure (404 at once) is the result, not the later one.
  manifest::Entry gone = entryFor(store, "gone.bin", "g");
  store.Script("/files/gone.bin", {404});
  manifest::Entry slow = entryFor(store, "slow.bin", "s");
  store.Script("/files/slow.bin", {500, 500, 500});
  Options o;
  o.Concurrency = 2;
  st = Apply(Context(), {gone, slow}, game.path(), o);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "patch gone.bin: file not on the server (http 404)");
}

}  // namespace
}  // namespace orvane::patch
