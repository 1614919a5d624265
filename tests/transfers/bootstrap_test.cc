// The first-install archive against the real devserver: one stream, parts,
// failing parts, stale staging folders, unsafe entries, crafted archives
// (unlisted files, wrong sizes, sparse entries, wrong digests).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "app/bootstrap.h"
#include "app/engine.h"
#include "core/format.h"
#include "core/sha256.h"
#include "manifest/manifest.h"
#include "net/control.h"
#include "tests/common/devserver.h"
#include "tests/common/harness.h"

namespace orvane::transfers_test {
namespace {

namespace fs = std::filesystem;
using testutil::TempDir;

class Bootstrap : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(srv_.ok());
    testutil::WriteFile(build_ / "Client.exe", std::string(100000, 'c'));
    // Contents that do not compress, so the archive has many parts.
    for (int i = 0; i < 30; i++) {
      testutil::WriteFile(build_ / ("data/f" + std::to_string(i) + ".bin"),
                          servicetest::Bytes(30000 + i * 1000, 12345 + i));
    }
    config::Config cfg;
    cfg.ManifestURL = srv_.manifestURL();
    cfg.GameDir = game_.path();
    app_ = app::App::New(cfg);
    app_->Manifests.CacheDir = "";
    app_->OnNote = [this](const std::string& n) {
      std::lock_guard lock(mu_);
      notes_.push_back(n);
    };
  }
  manifest::Manifest publish(const std::vector<std::string>& extra) {
    EXPECT_TRUE(srv_.Publish(build_.path(), 1, extra));
    srv_.Clear();
    return *manifest::Parse(testutil::ReadFile(srv_.dir() + "/manifest.json"));
  }
  void run(const manifest::Manifest& m) {
    app::Bootstrap(
        *app_->DownloadClient, app_->Config.GameDir,
        [this](const app::UpdateState& s) {
          std::lock_guard lock(mu_);
          reports_.push_back(s);
        },
        app_->OnNote)
        .Run(Context(), m);
  }
  bool allInstalled(const manifest::Manifest& m) {
    for (auto& e : m.Files) {
      if (!fs::exists(game_ / e.Path) || Sha256Hex(testutil::ReadFile(game_ / e.Path)) != e.SHA256) return false;
    }
    return true;
  }
  std::vector<std::string> messages() {
    std::vector<std::string> out;
    for (auto& r : reports_) {
      if (out.empty() || out.back() != r.Message) out.push_back(r.Message);
    }
    return out;
  }
  // An archive made by GNU tar (sparse files kept sparse) from the published
  // build after change(src), written to the store at urlPath ("/store/..."):
  // in one piece, or split into parts of partSize bytes named urlPath.000, ...
  // Gives the archive's fields for a manifest.
  manifest::Archive craft(const std::string& urlPath, const std::function<void(const std::string&)>& change,
                          int64_t partSize = 0) {
    TempDir tmp;
    std::string src = tmp / "src";
    fs::copy(build_.path(), src, fs::copy_options::recursive);
    change(src);
    std::string out = srv_.dir() + urlPath.substr(std::string("/store").size());
    fs::create_directories(fs::path(out).parent_path());
    std::string cmd = "tar --sparse --format=gnu -C '" + src + "' -cf - . | zstd -q -c > '" + out + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::string data = testutil::ReadFile(out);
    manifest::Archive a{"", Sha256Hex(data), static_cast<int64_t>(data.size()), {}};
    if (partSize == 0) {
      a.URL = srv_.base() + urlPath;
      return a;
    }
    fs::remove(out);
    for (size_t off = 0, i = 0; off < data.size(); off += static_cast<size_t>(partSize), i++) {
      std::string piece = data.substr(off, static_cast<size_t>(partSize));
      std::string name = Sprintf(".%03d", static_cast<int64_t>(i));
      testutil::WriteFile(out + name, piece);
      a.Parts.push_back({srv_.base() + urlPath + name, Sha256Hex(piece), static_cast<int64_t>(piece.size())});
    }
    return a;
  }
  // The store's manifest with archive in place of its own.
  void serveArchive(const manifest::Archive& archive) {
    auto m = *manifest::Parse(testutil::ReadFile(srv_.dir() + "/manifest.json"));
    m.Archive = archive;
    testutil::WriteFile(srv_.dir() + "/manifest.json", *m.Bytes());
  }
  // Every regular file under the game folder, relative, sorted.
  std::vector<std::string> allFiles() {
    std::vector<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(game_.path())) {
      if (!e.is_directory()) out.push_back(fs::relative(e.path(), game_.path()).string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<std::string> topLevel() {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(game_.path())) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  servicetest::Store srv_;
  TempDir build_, game_;
  std::unique_ptr<app::App> app_;
  std::mutex mu_;
  std::vector<std::string> notes_;
  std::vector<app::UpdateState> reports_;
};

TEST_F(Bootstrap, SingleArchiveStreams) {
  auto m = publish({"--archive"});
  ASSERT_TRUE(m.Archive);
  ASSERT_TRUE(m.Archive->Parts.empty());
  run(m);
  EXPECT_TRUE(allInstalled(m));
  EXPECT_EQ(srv_.LogWait("/store/archive/", 1u).size(), 1u);
  ASSERT_FALSE(reports_.empty());
  EXPECT_EQ(reports_.front(), (app::UpdateState{"Downloading", "", 0, 0, 0, 0, false}));
  // The end of the data is always reported, with every byte and file counted.
  EXPECT_EQ(reports_.back().Message, "Downloading");
  EXPECT_EQ(reports_.back().Bytes, m.Archive->Size);
  EXPECT_EQ(reports_.back().TotalBytes, m.Archive->Size);
  EXPECT_EQ(reports_.back().Files, static_cast<int64_t>(m.Files.size()));

  // Installed now: no archive request at all.
  srv_.Clear();
  run(m);
  EXPECT_EQ(srv_.LogWait("/store/archive/", 0u).size(), 0u);
}

TEST_F(Bootstrap, WrongDigestLeavesNothingAndBrokenStreamIsAbandoned) {
  auto m = publish({"--archive"});
  auto wrong = m;
  wrong.Archive->SHA256 = std::string(64, '0');
  run(wrong);
  // Every file was unpacked, but none reached the game folder.
  ASSERT_GE(reports_.size(), 2u);
  EXPECT_EQ(reports_[reports_.size() - 2].Message, "Downloading");
  EXPECT_EQ(reports_[reports_.size() - 2].Files, static_cast<int64_t>(m.Files.size()));
  EXPECT_EQ(messages().back(), "Verifying game files...");
  EXPECT_TRUE(topLevel().empty());

  // Parts that each match their digest, making a stream that does not.
  auto parts = publish({"--archive", "--archive-part-size", "100000"});
  parts.Archive->SHA256 = std::string(64, '0');
  reports_.clear();
  run(parts);
  EXPECT_EQ(messages().back(), "Preparing game files...");
  EXPECT_TRUE(topLevel().empty());

  // A connection dropped mid-archive: abandoned, the run goes on.
  m = publish({"--archive"});
  reports_.clear();
  srv_.Faults("/store/archive/*", {{{"kind", "drop"}, {"after", 20000}}});
  run(m);
  EXPECT_EQ(messages().back(), "Preparing game files...");
  EXPECT_TRUE(topLevel().empty());
}

// Archives made by hand, served by the devserver, with the manifest's digest
// of them: only what the manifest lists, at the listed size, is placed.
TEST_F(Bootstrap, OnlyListedFilesOfTheListedSizeArePlaced) {
  auto m = publish({"--archive"});
  auto change = [](const std::string& src) {
    testutil::WriteFile(src + "/d3d9.dll", "planted");                                       // not listed
    testutil::WriteFile(src + "/data/f1.bin", testutil::ReadFile(src + "/data/f1.bin") + "x");  // one byte more
    testutil::WriteFile(src + "/data/f2.bin", "abc");  // 2 GiB of holes in a few bytes of archive
    fs::resize_file(src + "/data/f2.bin", int64_t{2} << 30);
    testutil::WriteFile(src + "/data/f3.bin", "");  // listed larger
  };
  for (int64_t partSize : {0, 100000}) {
    SCOPED_TRACE(partSize);
    reports_.clear();
    notes_.clear();
    for (auto& e : fs::directory_iterator(game_.path())) fs::remove_all(e.path());
    auto crafted = m;
    crafted.Archive = craft("/store/archive/crafted.tar.zst", change, partSize);
    ASSERT_LT(crafted.Archive->Size, 2000000);
    run(crafted);
    std::vector<std::string> want;
    for (auto& e : m.Files) {
      if (e.Path != "data/f1.bin" && e.Path != "data/f2.bin" && e.Path != "data/f3.bin") want.push_back(e.Path);
    }
    std::sort(want.begin(), want.end());
    EXPECT_EQ(allFiles(), want);
    for (auto& e : m.Files) {
      if (fs::exists(game_ / e.Path)) {
        EXPECT_EQ(Sha256Hex(testutil::ReadFile(game_ / e.Path)), e.SHA256) << e.Path;
      }
    }
    auto msgs = messages();
    EXPECT_EQ(msgs.back(), partSize ? "Installing" : "Downloading");
    EXPECT_EQ(std::count(msgs.begin(), msgs.end(), "Preparing game files..."), 0);
    EXPECT_EQ(reports_.back().Files, static_cast<int64_t>(want.size()));
    EXPECT_TRUE(notes_.empty());
  }
}

// The whole run over a store whose archive was swapped for one with a
// planted file: its digest no longer matches, nothing of it stays, and the
// diff installs every file from the store.
TEST_F(Bootstrap, RunAfterAWrongArchiveInstallsFileByFile) {
  for (int64_t partSize : {0, 100000}) {
    SCOPED_TRACE(partSize);
    for (auto& e : fs::directory_iterator(game_.path())) fs::remove_all(e.path());
    auto m = partSize ? publish({"--archive", "--archive-part-size", std::to_string(partSize)}) : publish({"--archive"});
    auto swapped = craft("/store/archive/swapped.tar.zst", [](const std::string& src) {
      testutil::WriteFile(src + "/d3d9.dll", "planted");
    }, partSize);
    auto served = *m.Archive;
    if (partSize) {
      // Every part matches its own digest; together they are not the archive.
      served.Parts = swapped.Parts;
    } else {
      served.URL = swapped.URL;
    }
    serveArchive(served);
    std::vector<std::string> msgs;
    auto v = app_->Update(Context(), [&](const app::UpdateState& s) {
      if (msgs.empty() || msgs.back() != s.Message) msgs.push_back(s.Message);
    });
    ASSERT_TRUE(v) << v.error().message();
    EXPECT_TRUE(allInstalled(m));
    EXPECT_FALSE(fs::exists(game_ / "d3d9.dll"));
    EXPECT_EQ(srv_.LogWait("/store/files/", m.Files.size()).size(), m.Files.size());
    auto at = std::find(msgs.begin(), msgs.end(), partSize ? "Preparing game files..." : "Verifying game files...");
    ASSERT_NE(at, msgs.end());
    EXPECT_EQ(msgs.back(), "Update complete.");
    for (auto& f : allFiles()) EXPECT_FALSE(f.starts_with(".dl-")) << f;
  }
}

TEST_F(Bootstrap, PartsDownloadAndUnpack) {
  auto m = publish({"--archive", "--archive-part-size", "100000"});
  ASSERT_TRUE(m.Archive);
  ASSERT_GE(m.Archive->Parts.size(), 3u);
  fs::create_directories(game_ / ".dl-123/sub");
  testutil::WriteFile(game_ / ".dl-123/part-00000", "stale");
  testutil::WriteFile(game_ / ".dl-file", "not a folder");
  run(m);
  EXPECT_TRUE(allInstalled(m));
  EXPECT_EQ(srv_.LogWait("/store/archive/", m.Archive->Parts.size()).size(), m.Archive->Parts.size());
  // Staging folders are gone (the stale one too); a file of such a name stays.
  auto top = topLevel();
  EXPECT_EQ(top, (std::vector<std::string>{".dl-file", "Client.exe", "data"}));
  auto msgs = messages();
  ASSERT_GE(msgs.size(), 2u);
  EXPECT_EQ(msgs.front(), "Downloading");
  EXPECT_EQ(msgs.back(), "Installing");
  EXPECT_EQ(reports_.front().TotalBytes, m.Archive->Size);
  EXPECT_EQ(reports_.back().Files, static_cast<int64_t>(m.Files.size()));
  EXPECT_EQ(reports_.back().TotalFiles, static_cast<int64_t>(m.Files.size()));
  EXPECT_TRUE(notes_.empty());
}

TEST_F(Bootstrap, APauseHoldsTheUnpackingUntilResumed) {
  auto m = publish({"--archive", "--archive-part-size", "100000"});
  ASSERT_TRUE(m.Archive);
  net::TransferControl& control = *app_->Transfers;
  std::atomic<bool> paused{false};
  // Paused as the unpacking of the downloaded parts begins.
  std::thread run([&] {
    app::Bootstrap(
        *app_->DownloadClient, app_->Config.GameDir,
        [&](const app::UpdateState& s) {
          if (s.Message == "Installing" && !paused.exchange(true)) control.Pause();
        },
        app_->OnNote)
        .Run(Context(), m);
  });
  auto clientFiles = [&] {
    int n = 0;
    for (auto& e : fs::recursive_directory_iterator(game_.path())) n += e.path().filename() == "Client.exe" ? 1 : 0;
    return n;
  };
  for (int i = 0; i < 400 && !paused; i++) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(paused);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(clientFiles(), 0) << "a file was unpacked while paused";
  control.Resume();
  run.join();
  EXPECT_TRUE(allInstalled(m));
}

TEST_F(Bootstrap, FailingPartAbandonsTheArchive) {
  auto m = publish({"--archive", "--archive-part-size", "100000"});
  const auto& part = m.Archive->Parts[1];
  std::string path = part.URL.substr(srv_.base().size());
  nlohmann::json err = {{"kind", "status"}, {"status", 500}};
  srv_.Faults(path, {err, err, err});
  run(m);
  EXPECT_EQ(srv_.LogWait(path, 3u).size(), 3u);
  ASSERT_EQ(notes_.size(), 4u);
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(notes_[i], "part " + part.URL + " attempt " + std::to_string(i + 1) + "/3: http 500");
  }
  EXPECT_EQ(notes_[3], "archive download failed, installing file by file: http 500");
  EXPECT_EQ(messages().back(), "Preparing game files...");
  EXPECT_TRUE(topLevel().empty());

  // A part whose bytes do not match its digest fails the same way.
  notes_.clear();
  reports_.clear();
  nlohmann::json bad = {{"kind", "corrupt"}, {"at", 7}};
  srv_.Faults(path, {bad, bad, bad});
  run(m);
  ASSERT_EQ(notes_.size(), 4u);
  EXPECT_EQ(notes_[3], "archive download failed, installing file by file: part " + part.URL + ": hash mismatch");
  EXPECT_TRUE(topLevel().empty());
}

TEST_F(Bootstrap, UnsafeEntriesNeverLeaveTheGameFolder) {
  // An archive whose second entry climbs out of the folder.
  TempDir tmp;
  testutil::WriteFile(tmp / "src/ok.txt", "ok");
  testutil::WriteFile(tmp / "src/evil.dll", "evil");
  std::string archive = srv_.dir() + "/archive/evil.tar.zst";
  fs::create_directories(srv_.dir() + "/archive");
  std::string cmd = "tar -C '" + (tmp / "src") + "' -P --transform 's,^evil,../evil,' -cf - ok.txt evil.dll | zstd -q -c > '" +
                    archive + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  manifest::Manifest m;
  m.Archive = manifest::Archive{srv_.base() + "/store/archive/evil.tar.zst", "", 0, {}};
  // Both names listed: the unsafe entry still stops the unpacking.
  m.Files = {{"ok.txt", "", 2, "", {}}, {"evil.dll", "", 4, "", {}}};
  std::string game = app_->Config.GameDir + "/game";
  fs::create_directories(game);
  app_->Config.GameDir = game;
  run(m);
  // The archive is abandoned as a whole: the file before the unsafe entry
  // does not stay either, and nothing is written outside the folder.
  EXPECT_EQ(topLevel(), std::vector<std::string>{"game"});
  EXPECT_TRUE(fs::is_empty(game));
  EXPECT_EQ(messages().back(), "Preparing game files...");
}

TEST(ProgressReader, ReportsFirstEveryTwoHundredMillisecondsAndTheEnd) {
  std::string data(1000, 'x');
  size_t pos = 0;
  std::vector<std::pair<int64_t, int64_t>> seen;
  app::progressReader pr(
      [&](std::span<char> b) -> Result<size_t> {
        size_t n = std::min<size_t>(std::min<size_t>(b.size(), 100), data.size() - pos);
        pos += n;
        return n;
      },
      1000, [&](int64_t r, int64_t t) { seen.emplace_back(r, t); });
  char buf[100];
  while (*pr.Read(buf) > 0) {
  }
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], std::make_pair(int64_t{100}, int64_t{1000}));
  EXPECT_EQ(seen[1], std::make_pair(int64_t{1000}, int64_t{1000}));
}

}  // namespace
}  // namespace orvane::transfers_test
