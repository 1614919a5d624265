// Downloads that go on from what an earlier attempt received, against the
// real devserver: the request log shows what was asked and sent, and every
// bad answer ends with the right file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "app/bootstrap.h"
#include "core/sha256.h"
#include "manifest/manifest.h"
#include "net/client.h"
#include "patch/patch.h"
#include "patch/resume.h"
#include "platform/safefs.h"
#include "tests/common/devserver.h"
#include "tests/common/harness.h"

namespace orvane::transfers_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testutil::TempDir;

constexpr int64_t kSize = 3 << 20;

class Resume : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(srv_.ok());
    testutil::WriteFile(build_ / "Client.exe", servicetest::Bytes(1000, 1));
    testutil::WriteFile(build_ / "data/big.pak", servicetest::Bytes(kSize, 2));
    ASSERT_TRUE(srv_.Publish(build_.path(), 1));
    auto m = *manifest::Parse(testutil::ReadFile(srv_.dir() + "/manifest.json"));
    for (auto& e : m.Files) {
      if (e.Path == "data/big.pak") entry_ = e;
    }
    path_ = entry_.URL.substr(srv_.base().size());
    client_ = std::make_unique<net::Client>(net::DownloadOptions());
    fs::create_directories(game_ / "data");
  }
  // One attempt, as one try of an install does it.
  Status once() {
    auto root = platform::GameRoot::Open(game_.path());
    if (!root) return Fail(root.error());
    return patch::installWhole(Context(), *client_, *root, entry_);
  }
  // The whole install with its retries.
  Status apply() {
    patch::Options o;
    o.Client = client_.get();
    return patch::Apply(Context(), {entry_}, game_.path(), o);
  }

 public:
  std::string partial() const {
    return (fs::path(game_.path()) / "data" / patch::PartialName({entry_.URL, entry_.SHA256, entry_.Size})).string();
  }

 protected:
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    for (auto& f : fs::recursive_directory_iterator(game_.path())) {
      std::string n = f.path().filename().string();
      if (n.starts_with(".resume-") || n.starts_with(".patch-")) out.push_back(n);
    }
    return out;
  }
  void expectInstalled() {
    EXPECT_EQ(Sha256Hex(testutil::ReadFile(game_ / "data/big.pak")), entry_.SHA256);
    EXPECT_TRUE(leftovers().empty()) << testing::PrintToString(leftovers());
  }
  // A first attempt dropped after half the file: its bytes stay as a partial.
  void dropHalf() {
    srv_.Faults(path_, {{{"kind", "drop"}, {"after", kSize / 2}}});
    ASSERT_FALSE(once());
    ASSERT_TRUE(fs::exists(partial()));
    ASSERT_EQ(static_cast<int64_t>(fs::file_size(partial())), kSize / 2);
    ASSERT_FALSE(fs::exists(game_ / "data/big.pak"));
    srv_.Clear();
  }

  servicetest::Store srv_;
  TempDir build_, game_;
  manifest::Entry entry_;
  std::string path_;
  std::unique_ptr<net::Client> client_;
};

TEST_F(Resume, DroppedDownloadAsksOnlyForTheRest) {
  dropHalf();
  ASSERT_TRUE(once());
  expectInstalled();
  auto log = srv_.LogWait(path_, 1u);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["range"], "bytes=" + std::to_string(kSize / 2) + "-");
  EXPECT_EQ(log[0]["status"], 206);
  EXPECT_EQ(log[0]["bytes"], kSize - kSize / 2);
}

TEST_F(Resume, DropWithinOneInstallIsContinuedByItsRetry) {
  srv_.Faults(path_, {{{"kind", "drop"}, {"after", 1000000}}, {{"kind", "drop"}, {"after", 1000000}}});
  ASSERT_TRUE(apply());
  expectInstalled();
  auto log = srv_.LogWait(path_, 3u);
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0]["range"], "");
  EXPECT_EQ(log[1]["range"], "bytes=1000000-");
  EXPECT_EQ(log[2]["range"], "bytes=2000000-");
  int64_t sent = 0;
  for (auto& r : log) sent += r["bytes"].get<int64_t>();
  EXPECT_EQ(sent, kSize);  // not one byte twice
}

// What the server or the disk does wrong on the attempt after a drop; each
// case ends with the right file, in one install with its retries.
TEST_F(Resume, BadAnswersAndDamagedPartialsStartTheFileOver) {
  struct Case {
    const char* name;
    nlohmann::json faults;               // on the attempt after the drop
    std::function<void(Resume&)> spoil;  // on the partial, before it
    std::vector<std::string> ranges;     // what the install's requests asked for
    std::vector<int> statuses;
  };
  const std::string half = "bytes=" + std::to_string(kSize / 2) + "-";
  const std::string tenth = "bytes=" + std::to_string(kSize / 10) + "-";
  std::vector<Case> cases = {
      {"server ignores Range", {{{"kind", "ignoreRange"}}}, nullptr, {half}, {200}},
      {"206 for another range",
       {{{"kind", "status"}, {"status", 206}, {"body", "0123456789"},
         {"headers", {{"Content-Range", "bytes 0-9/" + std::to_string(kSize)}}}}},
       nullptr,
       {half, ""},
       {206, 200}},
      {"validator changed on the server",
       nlohmann::json::array(),
       [](Resume& t) {
         // As if the server's file had another version when the partial began.
         std::string rec = t.partial().substr(0, t.partial().size() - 5) + ".json";
         auto j = nlohmann::json::parse(testutil::ReadFile(rec));
         j["Validator"] = "\"an-older-version\"";
         testutil::WriteFile(rec, j.dump());
       },
       {half},
       {200}},
      {"partial truncated on disk",
       nlohmann::json::array(),
       [](Resume& t) { fs::resize_file(t.partial(), kSize / 10); },
       {tenth},
       {206}},
      {"partial edited on disk",
       nlohmann::json::array(),
       [](Resume& t) {
         std::string p = testutil::ReadFile(t.partial());
         p[12345] ^= 0x55;
         testutil::WriteFile(t.partial(), p);
       },
       {half, ""},
       {206, 200}},
      {"partial replaced by a link",
       nlohmann::json::array(),
       [](Resume& t) {
         fs::remove(t.partial());
         fs::create_symlink("/etc/hostname", t.partial());
       },
       {""},
       {200}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(game_.path());
    fs::create_directories(game_ / "data");
    dropHalf();
    if (c.spoil) c.spoil(*this);
    if (!c.faults.empty()) srv_.Faults(path_, c.faults);
    ASSERT_TRUE(apply());
    expectInstalled();
    auto log = srv_.LogWait(path_, c.ranges.size());
    ASSERT_EQ(log.size(), c.ranges.size());
    for (size_t i = 0; i < log.size(); i++) {
      EXPECT_EQ(log[i]["range"], c.ranges[i]) << i;
      EXPECT_EQ(log[i]["status"], c.statuses[i]) << i;
    }
    srv_.Clear();
  }
  EXPECT_TRUE(fs::exists("/etc/hostname"));
}

// A body longer than the file (on a smaller file: the control API takes
// bodies up to 1 MB) drops what came and starts over.
TEST_F(Resume, MoreBytesThanAnnouncedStartTheFileOver) {
  testutil::WriteFile(build_ / "data/small.pak", servicetest::Bytes(300000, 3));
  ASSERT_TRUE(srv_.Publish(build_.path(), 2));
  auto m = *manifest::Parse(testutil::ReadFile(srv_.dir() + "/manifest.json"));
  for (auto& e : m.Files) {
    if (e.Path == "data/small.pak") entry_ = e;
  }
  path_ = entry_.URL.substr(srv_.base().size());
  srv_.Faults(path_, {{{"kind", "drop"}, {"after", 150000}}});
  ASSERT_FALSE(once());
  ASSERT_EQ(fs::file_size(partial()), 150000u);
  srv_.Clear();
  srv_.Faults(path_, {{{"kind", "status"}, {"status", 200}, {"body", std::string(300010, 'x')}}});
  ASSERT_TRUE(apply());
  EXPECT_EQ(Sha256Hex(testutil::ReadFile(game_ / "data/small.pak")), entry_.SHA256);
  EXPECT_TRUE(leftovers().empty()) << testing::PrintToString(leftovers());
  auto log = srv_.LogWait(path_, 2u);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["range"], "bytes=150000-");
  EXPECT_EQ(log[0]["bytes"], 300010);
  EXPECT_EQ(log[1]["range"], "");
  EXPECT_EQ(log[1]["status"], 200);
}

TEST_F(Resume, UnwantedPartialsAreSweptWantedOnesKept) {
  dropHalf();
  std::string name = fs::path(partial()).filename().string();
  std::string rec = name.substr(0, name.size() - 5) + ".json";
  testutil::WriteFile(game_ / "data/.resume-0123456789abcdef.part", "old version");
  testutil::WriteFile(game_ / "data/.resume-0123456789abcdef.json", "{}");
  testutil::WriteFile(game_ / "data/.resume-notapartial.part", "player's");
  app::SweepLeftovers(game_.path());  // the start of a run keeps partials
  EXPECT_TRUE(fs::exists(game_ / "data/.resume-0123456789abcdef.part"));
  app::SweepPartials(game_.path(), {"data/" + name});
  EXPECT_TRUE(fs::exists(game_ / ("data/" + name)));
  EXPECT_TRUE(fs::exists(game_ / ("data/" + rec)));
  EXPECT_FALSE(fs::exists(game_ / "data/.resume-0123456789abcdef.part"));
  EXPECT_FALSE(fs::exists(game_ / "data/.resume-0123456789abcdef.json"));
  EXPECT_TRUE(fs::exists(game_ / "data/.resume-notapartial.part"));
  app::SweepPartials(game_.path(), {});
  EXPECT_FALSE(fs::exists(game_ / ("data/" + name)));
  EXPECT_FALSE(fs::exists(game_ / ("data/" + rec)));
}

// A file under 64 KiB is fetched whole each time: a dropped attempt keeps no
// partial file, record or temporary file, and the retry asks for all of it;
// a wrong digest leaves nothing either.
TEST_F(Resume, SmallFilesAreFetchedWholeAndLeaveNothing) {
  TempDir build;
  const std::string small = servicetest::Bytes(patch::kResumeFrom - 1, 7);
  testutil::WriteFile(build / "data/small.bin", small);
  ASSERT_TRUE(srv_.Publish(build.path(), 2));
  auto m = *manifest::Parse(testutil::ReadFile(srv_.dir() + "/manifest.json"));
  ASSERT_EQ(m.Files.size(), 1u);
  manifest::Entry e = m.Files[0];
  ASSERT_FALSE(patch::Resumable({e.URL, e.SHA256, e.Size}));
  const std::string path = e.URL.substr(srv_.base().size());
  auto root = platform::GameRoot::Open(game_.path());
  ASSERT_TRUE(root);

  srv_.Faults(path, {{{"kind", "drop"}, {"after", 30000}}});
  ASSERT_FALSE(patch::installWhole(Context(), *client_, *root, e));
  EXPECT_TRUE(leftovers().empty()) << testing::PrintToString(leftovers());
  srv_.Clear();
  ASSERT_TRUE(patch::installWhole(Context(), *client_, *root, e));
  EXPECT_EQ(testutil::ReadFile(game_ / "data/small.bin"), small);
  EXPECT_TRUE(leftovers().empty()) << testing::PrintToString(leftovers());
  auto log = srv_.LogWait(path, 1u);  // the retry's request (Clear emptied the log)
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["range"], "");
  EXPECT_EQ(log[0]["status"], 200);
  EXPECT_EQ(log[0]["bytes"], patch::kResumeFrom - 1);

  fs::remove(game_ / "data/small.bin");
  e.SHA256 = std::string(64, '0');
  auto bad = patch::installWhole(Context(), *client_, *root, e);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Is(patch::errHashMismatch)) << bad.error().message();
  EXPECT_FALSE(fs::exists(game_ / "data/small.bin"));
  EXPECT_TRUE(leftovers().empty()) << testing::PrintToString(leftovers());
}

// The sweep at the start of a run gives the partial downloads it passed; the
// sweep after the Diff can work from that list instead of walking again, to
// the same end.
TEST_F(Resume, TheStartingSweepGivesThePartialsForTheLaterOne) {
  const std::string keep = "data/.resume-0123456789abcdef.part";
  for (const char* f : {"data/.resume-0123456789abcdef.part", "data/.resume-0123456789abcdef.json",
                        "data/sub/.resume-fedcba9876543210.part", ".resume-1111111111111111.json",
                        "data/.resume-notapartial.part", "data/sub/.patch-12.tmp", "data/.unpack-3.tmp"}) {
    testutil::WriteFile(game_ / f, "x");
  }
  fs::create_directories(game_ / "data/.resume-2222222222222222.part");  // a folder of that name stays
  std::vector<std::string> seen = app::SweepLeftovers(game_.path());
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{".resume-1111111111111111.json", "data/.resume-0123456789abcdef.json",
                                            "data/.resume-0123456789abcdef.part",
                                            "data/sub/.resume-fedcba9876543210.part"}));
  EXPECT_FALSE(fs::exists(game_ / "data/sub/.patch-12.tmp"));
  EXPECT_FALSE(fs::exists(game_ / "data/.unpack-3.tmp"));

  app::SweepPartials(game_.path(), {keep}, seen);
  EXPECT_TRUE(fs::exists(game_ / keep));
  EXPECT_TRUE(fs::exists(game_ / "data/.resume-0123456789abcdef.json"));
  EXPECT_FALSE(fs::exists(game_ / "data/sub/.resume-fedcba9876543210.part"));
  EXPECT_FALSE(fs::exists(game_ / ".resume-1111111111111111.json"));
  EXPECT_TRUE(fs::exists(game_ / "data/.resume-notapartial.part"));
  EXPECT_TRUE(fs::is_directory(game_ / "data/.resume-2222222222222222.part"));
}

}  // namespace
}  // namespace orvane::transfers_test
