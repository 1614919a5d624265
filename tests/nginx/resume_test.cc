// Cut downloads against nginx, which injects no faults: the transfer is cut
// from the client side by killing vesk in the middle of a file. The next run
// goes on with a range request (nginx's access log shows it), a damaged kept
// part still ends in the right file, and verify repairs changed files.
#include "patch/resume.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <functional>

#include "tests/nginx/site.h"

namespace orvane::nginx_test {
namespace {

namespace fs = std::filesystem;
using servicetest::Bytes;
using testutil::TempDir;

constexpr size_t kBig = 4 << 20;

Files game() {
  return {{"Client.exe", Bytes(30000, 11)},
          {"data/big.pak", Bytes(kBig, 12)},
          {"data/small.bin", Bytes(5000, 13)}};
}

class NginxResume : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(site_.ok());
    ASSERT_TRUE(site_.Publish(game(), 1));
    auto e = site_.Entry("data/big.pak");
    big_ = site_.PathOf(e["url"]);
    partName_ = patch::PartialName({e["url"], e["sha256"], e["size"]});
  }
  servicetest::RunResult vesk(const std::string& cmd, const std::string& gameDir) {
    return site_.Vesk({cmd, "--game-dir", gameDir, "--manifest", site_.manifestURL()});
  }
  // The kept part of big.pak in gameDir, or "".
  std::string part(const std::string& gameDir) const {
    std::string p = gameDir + "/data/" + partName_;
    std::error_code ec;
    return fs::is_regular_file(p, ec) ? p : "";
  }
  static std::vector<std::string> leftovers(const std::string& gameDir) {
    std::vector<std::string> out;
    for (auto& f : fs::recursive_directory_iterator(gameDir)) {
      std::string n = f.path().filename().string();
      if (n.starts_with(".resume-") || n.starts_with(".patch-")) out.push_back(n);
    }
    return out;
  }
  // A first install of gameDir held to a slow rate and killed once some of
  // big.pak has arrived; gives the kept part. The log mark is set after the
  // cut request was logged, so later logs hold only what comes after.
  std::string cut(const std::string& gameDir) {
    site_.Mark();
    servicetest::Child c(site_.VeskArgv({"update", "--limit-rate", "512k", "--game-dir", gameDir,
                                         "--manifest", site_.manifestURL()}),
                         {.env = site_.VeskEnv(),
                          .out = servicetest::SpawnOptions::Stream::kNull,
                          .err = servicetest::SpawnOptions::Stream::kNull});
    EXPECT_TRUE(c.ok());
    bool arrived = servicetest::Eventually(
        [&] {
          std::string p = part(gameDir);
          std::error_code ec;
          return !p.empty() && fs::file_size(p, ec) >= 256 * 1024 && !ec;
        },
        std::chrono::seconds(60));
    EXPECT_TRUE(arrived) << "no part of big.pak arrived";
    EXPECT_TRUE(c.Kill()) << "vesk ended before it was killed";
    EXPECT_EQ(site_.LogWait(big_, 1u).size(), 1u);
    site_.Mark();
    return part(gameDir);
  }
  Site site_;
  TempDir dir_;
  std::string big_;
  std::string partName_;
};

// The kept part as found after the kill, or spoiled on disk before the next
// run; each case ends with the right file and the requests nginx saw.
TEST_F(NginxResume, KilledDownloadGoesOnFromItsKeptPart) {
  struct Request {
    std::function<int64_t(int64_t)> from;  // of the kept part's size; -1: no range
    int status;
  };
  struct Case {
    const char* name;
    std::function<void(const std::string&)> spoil;
    std::vector<Request> requests;
  };
  auto kept = [](int64_t n) { return n; };
  auto none = [](int64_t) { return int64_t{-1}; };
  std::vector<Case> cases = {
      {"kept as it was", nullptr, {{kept, 206}}},
      {"kept part shortened",
       [](const std::string& p) { fs::resize_file(p, fs::file_size(p) / 2); },
       {{kept, 206}}},
      {"kept part damaged",
       [](const std::string& p) {
         std::string b = testutil::ReadFile(p);
         b[b.size() / 2] ^= 0x55;
         testutil::WriteFile(p, b);
       },
       // The range goes on, the whole file fails its digest and comes again.
       {{kept, 206}, {none, 200}}},
  };
  int i = 0;
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string gameDir = dir_ / ("game-" + std::to_string(++i));
    std::string p = cut(gameDir);
    ASSERT_FALSE(p.empty());
    if (c.spoil) c.spoil(p);
    const int64_t have = static_cast<int64_t>(fs::file_size(p));
    ASSERT_LT(have, static_cast<int64_t>(kBig));

    auto r = vesk("update", gameDir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Content(gameDir, "data/big.pak") == game()["data/big.pak"]);
    EXPECT_TRUE(leftovers(gameDir).empty()) << testing::PrintToString(leftovers(gameDir));
    auto log = site_.LogWait(big_, c.requests.size());
    ASSERT_EQ(log.size(), c.requests.size());
    for (size_t k = 0; k < log.size(); k++) {
      int64_t from = c.requests[k].from(have);
      EXPECT_EQ(log[k]["range"], from < 0 ? "" : "bytes=" + std::to_string(from) + "-") << k;
      EXPECT_EQ(log[k]["status"], c.requests[k].status) << k;
      EXPECT_EQ(log[k]["bytes"], static_cast<int64_t>(kBig) - std::max<int64_t>(from, 0)) << k;
      EXPECT_EQ(log[k]["protocol"], "HTTP/2.0") << k;
      if (from >= 0) {
        EXPECT_NE(log[k]["ifRange"], "") << k;
      }
    }
    r = vesk("verify", gameDir);
    EXPECT_EQ(r.status, 0) << r.err;
    for (auto& [path, content] : game()) EXPECT_TRUE(Content(gameDir, path) == content) << path;
  }
}

// A file changed after the install: verify reads every file, finds it and
// fetches it again; the next verify fetches nothing.
TEST_F(NginxResume, VerifyRepairsChangedFiles) {
  std::string gameDir = dir_ / "game";
  auto r = vesk("update", gameDir);
  ASSERT_EQ(r.status, 0) << r.err;
  struct Case {
    const char* name;
    std::string file;
    std::function<void(const std::string&)> damage;
  };
  std::vector<Case> cases = {
      {"one byte changed, same size and time", "data/big.pak",
       [](const std::string& p) {
         auto when = fs::last_write_time(p);
         std::string b = testutil::ReadFile(p);
         b[12345] ^= 1;
         testutil::WriteFile(p, b);
         fs::last_write_time(p, when);
       }},
      {"shortened", "data/small.bin", [](const std::string& p) { fs::resize_file(p, 100); }},
      {"removed", "Client.exe", [](const std::string& p) { fs::remove(p); }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.damage(gameDir + "/" + c.file);
    site_.Mark();
    r = vesk("verify", gameDir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Content(gameDir, c.file) == game()[c.file]);
    std::string path = site_.PathOf(site_.Entry(c.file)["url"]);
    auto log = site_.LogWait("/files/", 1u);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["uri"], path);
    EXPECT_EQ(log[0]["status"], 200);

    site_.Mark();
    r = vesk("verify", gameDir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(site_.Log("/files/").empty());
  }
}

}  // namespace
}  // namespace orvane::nginx_test
