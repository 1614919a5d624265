// The engine's update and verify run against the real devserver.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "core/sha256.h"
#include "fixture.h"
#include "manifest/cache.h"
#include "settings/settings.h"

namespace orvane::update_test {
namespace {

namespace fs = std::filesystem;
using servicetest::Bytes;
using testutil::TempDir;

// Four files at the root, in data and in data/sub, so a first install must create nested folders;
// the counts of 4 asserted below come from these entries.
Files v1() {
  return {{"Client.exe", Bytes(40000, 1)},
          {"data/a.bin", Bytes(3000, 2)},
          {"data/sub/b.bin", Bytes(5000, 3)},
          {"readme.txt", "hello"}};
}

std::string cversion(const std::string& game) {
  auto rec = settings::Load(game);
  if (!rec) return "<error>";
  return rec->Get("CVERSION").value_or("<none>");
}

// Each test starts with version 1 published, an empty game folder and an engine whose manifest
// cache lives under cache_; the Clear at the end of SetUp means the request logs read later hold
// only the test's own requests.
class Run : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(store_.ok());
    ASSERT_TRUE(store_.Publish(v1(), 1));
    app_ = Engine(store_, game_.path(), cache_ / "VeskOrvane");
    store_.Clear();
  }
  Store store_;
  TempDir game_, cache_;
  std::unique_ptr<app::App> app_;
};

TEST_F(Run, ReportsInOrderThenUpToDateThenVerify) {
  Reports r;
  auto v = app_->Update(Context(), r.fn());
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ(*v, 1);
  // messages() folds consecutive repeats, so the four per-file "Updating" reports appear once
  // here; their number is checked through r.all below.
  EXPECT_EQ(r.messages(), (std::vector<std::string>{"Checking for updates...", "Verifying game files",
                                                    "Downloading 4 update(s)...", "Updating", "Update complete."}));
  {
    // Reports may come from any thread, so the whole block reads r.all under its lock.
    std::lock_guard l(r.mu);
    // The diff's last report has both counts equal.
    auto last = std::find_if(r.all.rbegin(), r.all.rend(), [](auto& s) { return s.Message == "Verifying game files"; });
    EXPECT_EQ(last->Files, 4);
    EXPECT_EQ(last->TotalFiles, 4);
    std::vector<app::UpdateState> updating;
    for (auto& s : r.all) {
      if (s.Message == "Updating") updating.push_back(s);
      if (s.Message.starts_with("Downloading ")) {
        EXPECT_EQ(s.TotalFiles, 4);
      }
    }
    ASSERT_EQ(updating.size(), 4u);
    std::set<std::string> paths;
    for (size_t i = 0; i < updating.size(); i++) {
      // Files is cumulative: the i-th "Updating" report says i+1 of 4, so the first says 1 and the
      // last 4, while the set of paths only requires four different files in any order.
      EXPECT_EQ(updating[i].Files, static_cast<int64_t>(i + 1));
      EXPECT_EQ(updating[i].TotalFiles, 4);
      paths.insert(updating[i].File);
    }
    EXPECT_EQ(paths.size(), 4u);
    // Only the final report carries Done; every earlier one must be false.
    EXPECT_TRUE(r.all.back().Done);
    for (size_t i = 0; i + 1 < r.all.size(); i++) EXPECT_FALSE(r.all[i].Done);
  }
  for (auto& [p, c] : v1()) EXPECT_EQ(Content(game_.path(), p), c) << p;
  EXPECT_EQ(cversion(game_.path()), "1");
  // The engine keeps facts of the manifest it last used, here its version and the SHA-256 of
  // Client.exe.
  EXPECT_EQ(app_->LastManifestFacts.load()->Version, 1);
  EXPECT_EQ(app_->LastManifestFacts.load()->ClientSHA, Sha256Hex(v1()["Client.exe"]));
  // The saved manifest cache holds one record per installed file.
  EXPECT_EQ(manifest::LoadCache(game_.path())->Records().size(), 4u);

  // Up to date: no file request, no version record write.
  store_.Clear();
  // Taken before the second run and compared after it, to show the version record is not rewritten
  // when nothing changed.
  auto before = fs::last_write_time(settings::Path(game_.path()));
  Reports again;
  v = app_->Update(Context(), again.fn());
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ(again.messages(),
            (std::vector<std::string>{"Checking for updates...", "Verifying game files", "Up to date."}));
  EXPECT_TRUE(again.all.back().Done);
  // The manifest is fetched from /launcher/, so only an empty /store/ log proves no file was
  // downloaded.
  EXPECT_TRUE(store_.Log("/store/").empty());
  EXPECT_EQ(fs::last_write_time(settings::Path(game_.path())), before);

  // Verify re-reads every file: a damaged file with its old size and time is
  // found and repaired; the cache then holds exactly the right files.
  std::string path = game_ / "data/a.bin";
  auto mtime = fs::last_write_time(path);
  std::string bad = v1()["data/a.bin"];
  // Flipping one bit keeps the size, and restoring the old mtime next makes the file look
  // untouched to a size-and-time check.
  bad[10] ^= 1;
  testutil::WriteFile(path, bad);
  fs::last_write_time(path, mtime);
  // A plain update keeps the damaged file, so it relies on the cache here instead of re-reading
  // the content.
  v = app_->Update(Context(), nullptr);  // the cache trusts it
  ASSERT_TRUE(v);
  EXPECT_EQ(Content(game_.path(), "data/a.bin"), bad);
  Reports verify;
  // Verify finds exactly the one damaged file, hence "Downloading 1 update(s)...".
  v = app_->Verify(Context(), verify.fn());
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ(verify.messages(), (std::vector<std::string>{"Checking for updates...", "Verifying game files",
                                                         "Downloading 1 update(s)...", "Updating",
                                                         "Update complete."}));
  EXPECT_EQ(Content(game_.path(), "data/a.bin"), v1()["data/a.bin"]);
  auto recs = manifest::LoadCache(game_.path())->Records();
  EXPECT_EQ(recs.size(), 4u);
  // Every cached sha now matches the true content, including the repaired data/a.bin.
  for (auto& [p, c] : v1()) EXPECT_EQ(recs[p].sha, Sha256Hex(c)) << p;
}

TEST_F(Run, MissingOnceRetriesMissingTwiceIsPublishing) {
  std::string url = store_.FilePath("data/sub/b.bin");
  ASSERT_FALSE(url.empty());
  // A single fault entry: only the first request for b.bin gets 404, so the attempt after
  // refetching the manifest succeeds, giving two manifest requests.
  store_.Faults(url, {{{"kind", "status"}, {"status", 404}}});
  Reports r;
  auto v = app_->Update(Context(), r.fn());
  ASSERT_TRUE(v) << v.error().message();
  auto msgs = r.messages();
  EXPECT_NE(std::find(msgs.begin(), msgs.end(),
                      "A new game version was just published - getting the new file list..."),
            msgs.end());
  EXPECT_EQ(msgs.back(), "Update complete.");
  EXPECT_EQ(store_.Log("/launcher/manifest.json").size(), 2u);

  // Missing in both attempts: the publishing text, unwrapping to its cause.
  fs::remove_all(game_.path());
  // With game and cache folders gone the next run is a fresh install, so b.bin is requested again.
  fs::remove_all(cache_.path());
  // Both attempts fail, first with 404 and then with 410, and both are taken as the file being
  // missing.
  store_.Faults(url, {{{"kind", "status"}, {"status", 404}}, {{"kind", "status"}, {"status", 410}}});
  v = app_->Update(Context(), nullptr);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().message(),
            "The game files are being updated on the server right now. Please try again in a minute.");
  // As reaches the ErrPublishing inside the error; its Cause keeps the patch failure, and Is still
  // finds errNotOnServer through the wrapping.
  auto* rec = v.error().As<app::ErrPublishing>();
  ASSERT_NE(rec, nullptr);
  EXPECT_TRUE(rec->Cause.message().starts_with("patch data/sub/b.bin: ")) << rec->Cause.message();
  EXPECT_TRUE(v.error().Is(app::errNotOnServer));

  // Cancelled during the pause between the attempts: the cancellation.
  app_->PublishRetryWait = std::chrono::seconds(30);
  store_.Faults(url, {{{"kind", "status"}, {"status", 404}}});
  // The 30 s wait ensures the pause is ended by the cancellation, which the progress callback
  // triggers on the publishing notice.
  CancelContext cc = WithCancel(Context());
  v = app_->Update(cc, [&](const app::UpdateState& s) {
    if (s.Message.starts_with("A new game version")) cc.Cancel();
  });
  ASSERT_FALSE(v);
  // The cancellation is what is returned, not the publishing error.
  EXPECT_EQ(v.error().message(), "context canceled");
}

TEST_F(Run, FailureMidRunKeepsFinishedFilesAndVersion) {
  ASSERT_TRUE(app_->Update(Context(), nullptr));
  Files v2 = v1();
  for (auto& [p, c] : v2) c += "-v2";
  v2["data/c.bin"] = Bytes(7000, 9);
  // With whole files only, each file still needed costs one request under /store/files/, which
  // makes the request count after the failure exact.
  ASSERT_TRUE(store_.Publish(v2, 2, {"--delta-history", "0"}));  // whole files only
  std::string url = store_.FilePath("data/sub/b.bin");
  nlohmann::json fail = {{"kind", "status"}, {"status", 500}};
  // Three 500s in a row make b.bin fail for this run.
  store_.Faults(url, {fail, fail, fail});
  auto v = app_->Update(Context(), nullptr);
  ASSERT_FALSE(v);
  EXPECT_TRUE(v.error().message().starts_with("patch data/sub/b.bin: http 500")) << v.error().message();
  // The version record stays 1 because not every file reached version 2.
  EXPECT_EQ(cversion(game_.path()), "1");
  EXPECT_EQ(Content(game_.path(), "data/sub/b.bin"), v1()["data/sub/b.bin"]);
  // Every file that reached its new content is in the saved cache, and only those.
  auto recs = manifest::LoadCache(game_.path())->Records();
  int updated = 0;
  for (auto& [p, c] : v2) {
    if (Content(game_.path(), p) == c) {
      updated++;
      EXPECT_EQ(recs[p].sha, Sha256Hex(c)) << p;
    }
  }
  // How many files finished before b.bin failed depends on transfer order, so they are counted
  // rather than named.
  EXPECT_GE(updated, 2);
  // The next run downloads only what is left.
  store_.Clear();
  v = app_->Update(Context(), nullptr);
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ(cversion(game_.path()), "2");
  // Finished files are not fetched again: with five files in v2 and two already updated, three
  // requests are expected.
  EXPECT_EQ(store_.Log("/store/files/").size(), v2.size() - updated);
  for (auto& [p, c] : v2) EXPECT_EQ(Content(game_.path(), p), c) << p;
}

TEST_F(Run, SwitchedOffPackIsRemoved) {
  TempDir pack;
  testutil::WriteFile(pack / "fx/deep/one.fx", Bytes(1000, 20));
  testutil::WriteFile(pack / "fx/deep/two.fx", Bytes(1000, 21));
  testutil::WriteFile(pack / "fx/ReShade.ini", "[GENERAL]\n");
  testutil::WriteFile(pack / "ReShade64.dll", Bytes(2000, 22));
  ASSERT_TRUE(store_.Publish(v1(), 2, {"--pack", "reshade=" + pack.path(), "--pack-name", "reshade=ReShade"}));
  bool on = true;
  // Capturing on by reference lets the test switch the pack off between runs; only the id
  // "reshade" is ever enabled.
  app_->PackEnabled = [&](const std::string& id) { return on && id == "reshade"; };
  auto v = app_->Update(Context(), nullptr);
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_TRUE(fs::exists(game_ / "fx/deep/one.fx"));
  auto packs = app_->OptionalPacks();
  ASSERT_EQ(packs.size(), 1u);
  EXPECT_EQ(packs[0].Name, "ReShade");
  // The count includes all four pack files, fx/ReShade.ini among them.
  EXPECT_EQ(packs[0].Files, 4);
  EXPECT_TRUE(packs[0].Enabled);
  testutil::WriteFile(game_ / "fx/mine.txt", "the player's own file");

  on = false;
  Reports r;
  v = app_->Update(Context(), r.fn());
  ASSERT_TRUE(v) << v.error().message();
  // Removal is reported before verification, and once the pack files are gone the remaining files
  // are still up to date.
  EXPECT_EQ(r.messages(), (std::vector<std::string>{"Checking for updates...", "Removed 3 optional file(s)",
                                                    "Verifying game files", "Up to date."}));
  EXPECT_FALSE(fs::exists(game_ / "fx/deep"));
  EXPECT_FALSE(fs::exists(game_ / "ReShade64.dll"));
  EXPECT_TRUE(fs::exists(game_ / "fx/ReShade.ini"));
  EXPECT_TRUE(fs::exists(game_ / "fx/mine.txt"));
  auto recs = manifest::LoadCache(game_.path())->Records();
  EXPECT_FALSE(recs.contains("fx/deep/one.fx"));
  EXPECT_FALSE(recs.contains("ReShade64.dll"));
  EXPECT_TRUE(recs.contains("Client.exe"));
}

TEST_F(Run, UnwritableFolderFailsWithTheStepAndKeepsFiles) {
  ASSERT_TRUE(app_->Update(Context(), nullptr));
  Files v2 = v1();
  v2["data/sub/b.bin"] += "-v2";
  v2["launch-debug.sh/c.bin"] = "new";
  // The new file needs a folder named launch-debug.sh, so a file of that name written below blocks
  // it.
  ASSERT_TRUE(store_.Publish(v2, 2));
  // A protected file where the new folder must go (this holds for every
  // user, root included): it stays, and the install of the file below fails.
  // An unprotected one would be replaced by the folder.
  testutil::WriteFile(game_ / "launch-debug.sh", "in the way");
  auto v = app_->Update(Context(), nullptr);
  ASSERT_FALSE(v);
  // The error names the file, the failing step (mkdir) and the path in the way.
  EXPECT_EQ(v.error().message(),
            "patch launch-debug.sh/c.bin: mkdir " + (game_ / "launch-debug.sh") + ": not a directory");
  for (auto& [p, c] : v1()) {
    std::string now = Content(game_.path(), p);
    // Files handled before the failure may already be new; the rest must still be old.
    EXPECT_TRUE(now == c || now == v2[p]) << p;
  }
  EXPECT_EQ(Content(game_.path(), "launch-debug.sh"), "in the way");
  EXPECT_EQ(cversion(game_.path()), "1");
  // Skipped for root, who can write into a folder even without the write bit.
  if (geteuid() != 0) {
    // A folder without write permission.
    fs::remove(game_ / "launch-debug.sh");
    // The write bit is restored right after the run, before any assertion, so a failing check does
    // not leave the folder unwritable for cleanup.
    fs::permissions(game_.path(), fs::perms::owner_write, fs::perm_options::remove);
    v = app_->Update(Context(), nullptr);
    fs::permissions(game_.path(), fs::perms::owner_write, fs::perm_options::add);
    ASSERT_FALSE(v);
    EXPECT_NE(v.error().message().find("permission denied"), std::string::npos) << v.error().message();
    EXPECT_EQ(cversion(game_.path()), "1");
  }
}

// What a killed run left (temporary files of installs and unpacking, staging
// folders) goes at the start of the next update or verify; names that only
// look alike, folders of such names and anything behind a link stay.
TEST_F(Run, LeftoversOfAKilledRunAreSwept) {
  // A folder outside the game folder, reached only through links; nothing in it may be touched.
  TempDir outside;
  testutil::WriteFile(outside / ".patch-9.tmp", "outside");
  testutil::WriteFile(outside / "target.txt", "target");
  for (bool verify : {false, true}) {
    SCOPED_TRACE(verify ? "verify" : "update");
    // Swept: .patch-<digits>.tmp and .unpack-<digits>.tmp files at any depth, and .dl-<digits>
    // folders at the top of the game folder with everything they hold.
    const std::vector<std::string> swept = {".patch-123.tmp", "data/.unpack-4294967295.tmp", "data/sub/.patch-0.tmp",
                                            ".dl-55/part-00000", ".dl-56/files/Client.exe"};
    // Each kept name breaks one rule: non-digits or no digits, an added prefix or suffix, a
    // different case, a directory with a swept name, a .dl- folder below the top, a .dl- name that
    // is a plain file, a shortened extension.
    const std::vector<std::string> kept = {".patch-12a.tmp", ".patch-.tmp",  ".unpack-1.tmp.bak", "x.patch-1.tmp",
                                           ".patch-1.tmpx",  ".Patch-1.tmp", ".patch-5.tmp/keep", "data/.dl-7/keep",
                                           ".dl-file",       "data/.unpack-1.tm"};
    for (auto& p : swept) testutil::WriteFile(game_ / p, "left");
    for (auto& p : kept) testutil::WriteFile(game_ / p, "kept");
    // A directory link into outside: if the sweep followed it, outside/.patch-9.tmp would match
    // and be deleted.
    fs::create_directory_symlink(outside.path(), game_ / "data/link");
    fs::create_symlink(outside / "target.txt", game_ / "data/.patch-7.tmp");  // the link goes, not its target

    auto v = verify ? app_->Verify(Context(), nullptr) : app_->Update(Context(), nullptr);
    ASSERT_TRUE(v) << v.error().message();
    // symlink_status checks the entry itself, so a removed link counts as gone whether or not its
    // target still exists.
    for (auto& p : swept) EXPECT_FALSE(fs::exists(fs::symlink_status(game_ / p))) << p;
    EXPECT_FALSE(fs::exists(game_ / ".dl-55"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(game_ / "data/.patch-7.tmp")));
    for (auto& p : kept) EXPECT_EQ(Content(game_.path(), p), "kept") << p;
    EXPECT_EQ(testutil::ReadFile(outside / ".patch-9.tmp"), "outside");
    EXPECT_EQ(testutil::ReadFile(outside / "target.txt"), "target");
    for (auto& [p, c] : v1()) EXPECT_EQ(Content(game_.path(), p), c) << p;
    // Removed so the next pass of the loop can create the link again.
    fs::remove(game_ / "data/link");
  }
}

}  // namespace
}  // namespace orvane::update_test
