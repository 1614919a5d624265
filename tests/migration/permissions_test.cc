// The folder-permission cases for real: a legacy folder that an unprivileged
// user may not change, ensureWritable run as that user (this test program
// started again through setpriv), with the elevation program pointed at a
// set-user-ID stand-in that accepts or declines. The grant is the real
// setfacl. Needs root (to make the user's folders and the stand-in); skipped
// with a message otherwise.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "app/migration.h"
#include "app/permissions.h"
#include "tests/common/spawn.h"
#include "testutil/testutil.h"

namespace orvane::permissions_test {
namespace {

namespace fs = std::filesystem;
using testutil::ReadFile;
using testutil::TempDir;
using testutil::WriteFile;

// What one child run is told (as JSON in VESK_PERMISSIONS_CASE) and answers
// (one line "RESULT <reason>|<message>" on its standard output).
TEST(PermissionsChild, DISABLED_Run) {
  const char* in = std::getenv("VESK_PERMISSIONS_CASE");
  ASSERT_NE(in, nullptr);
  auto c = nlohmann::json::parse(in);
  app::Rights r;
  r.Tools.elevator = c["elevator"];
  r.Tools.grantTool = c["grantTool"];
  r.StateDir = c["state"];
  auto st = app::ensureWritable(c["dir"], r);
  std::printf("RESULT %s|%s\n", st ? "ok" : app::reasonCode(st.error()).c_str(),
              st ? "" : st.error().message().c_str());
}

class Permissions : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: it makes an unprivileged user's folders and a set-user-ID stand-in";
    const passwd* pw = ::getpwnam("nobody");
    if (pw == nullptr) GTEST_SKIP() << "no user \"nobody\" to run the unprivileged cases as";
    uid_ = pw->pw_uid;
    gid_ = pw->pw_gid;
    if (!fs::exists("/usr/bin/setfacl")) GTEST_SKIP() << "setfacl is not installed (package acl)";
    fs::permissions(tmp_.path(), fs::perms(0755));
    bin_ = tmp_ / "bin";
    fs::create_directories(bin_);
    for (const char* mode : {"accept", "decline"}) {
      const std::string p = bin_ + "/pkexec-" + mode;
      fs::copy_file(servicetest::Program("vesk-fake-elevate"), p);
      ASSERT_EQ(::chown(p.c_str(), 0, 0), 0);
      ASSERT_EQ(::chmod(p.c_str(), 04755), 0);
    }
    // The unprivileged user runs a copy of this program: the build folder
    // may sit under a folder that only root can enter.
    self_ = bin_ + "/permissions-child";
    fs::copy_file("/proc/self/exe", self_);
    ASSERT_EQ(::chmod(self_.c_str(), 0755), 0);
  }

  // A folder owned by owner (0755) holding "LUpdater.exe" (0644).
  std::string folder(const std::string& name, uid_t owner) {
    const std::string dir = tmp_ / name;
    WriteFile(dir + "/LUpdater.exe", "updater");
    for (const auto& p : {dir, dir + "/LUpdater.exe"}) EXPECT_EQ(::chown(p.c_str(), owner, owner == 0 ? 0 : gid_), 0);
    return dir;
  }
  std::string stateDir(const std::string& name) {
    const std::string dir = tmp_ / name;
    fs::create_directories(dir);
    EXPECT_EQ(::chown(dir.c_str(), uid_, gid_), 0);
    return dir;
  }

  // Runs ensureWritable(dir) as the unprivileged user; "reason|message".
  std::string runAsUser(const std::string& dir, const std::string& state, const std::string& elevator,
                        const std::string& grantTool = "/usr/bin/setfacl") {
    nlohmann::json c = {{"dir", dir}, {"state", state}, {"elevator", elevator}, {"grantTool", grantTool}};
    const std::string& self = self_;
    auto r = servicetest::Run({"/usr/bin/setpriv", "--reuid=" + std::to_string(uid_), "--regid=" + std::to_string(gid_),
                               "--clear-groups", "/usr/bin/env", "VESK_PERMISSIONS_CASE=" + c.dump(), self,
                               "--gtest_also_run_disabled_tests", "--gtest_filter=PermissionsChild.DISABLED_Run"});
    const size_t at = r.out.find("RESULT ");
    if (at == std::string::npos) return "no result: " + r.out + r.err;
    return r.out.substr(at + 7, r.out.find('\n', at) - at - 7);
  }
  std::string calls(const std::string& mode) {
    const std::string p = bin_ + "/pkexec-" + mode + ".calls";
    return fs::exists(p) ? ReadFile(p) : "";
  }
  std::string acl(const std::string& dir) {
    auto r = servicetest::Run({"/usr/bin/getfacl", "-cp", dir});
    return r.out;
  }

  TempDir tmp_;
  std::string bin_;
  std::string self_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

TEST_F(Permissions, AWritableFolderNeedsNoPrompt) {
  const std::string dir = folder("own", uid_);
  EXPECT_EQ(runAsUser(dir, stateDir("state"), bin_ + "/pkexec-accept"), "ok|");
  EXPECT_EQ(calls("accept"), "");
  EXPECT_EQ(ReadFile(dir + "/LUpdater.exe"), "updater");
  EXPECT_FALSE(fs::exists(dir + "/LUpdater.exe.migrate-probe"));
}

TEST_F(Permissions, AcceptedPromptGrantsTheUserTheWholeTree) {
  const std::string dir = folder("legacy", 0);
  WriteFile(dir + "/data/a.bin", "a");
  ASSERT_EQ(::chmod((dir + "/data").c_str(), 0755), 0);
  EXPECT_EQ(runAsUser(dir, stateDir("state"), bin_ + "/pkexec-accept"), "ok|");
  EXPECT_EQ(calls("accept"), "/usr/bin/setfacl -R -m u:" + std::to_string(uid_) + ":rwX -- " + dir + "\n");
  EXPECT_NE(acl(dir).find("user:nobody:rwx"), std::string::npos) << acl(dir);
  EXPECT_NE(acl(dir + "/data/a.bin").find("user:nobody:rw-"), std::string::npos) << acl(dir + "/data/a.bin");
  // The next start probes once more and needs no prompt.
  EXPECT_EQ(runAsUser(dir, stateDir("state"), bin_ + "/pkexec-accept"), "ok|");
  EXPECT_EQ(calls("accept").size(), ("/usr/bin/setfacl -R -m u:" + std::to_string(uid_) + ":rwX -- " + dir + "\n").size());
}

TEST_F(Permissions, ADeclinedPromptIsNotShownAgain) {
  const std::string dir = folder("legacy", 0);
  const std::string state = stateDir("state");
  EXPECT_EQ(runAsUser(dir, state + "/VeskOrvane", bin_ + "/pkexec-decline"), "readonly-declined|readonly-declined");
  EXPECT_TRUE(fs::exists(state + "/VeskOrvane/migrate-elevation-declined"));
  EXPECT_EQ(fs::file_size(state + "/VeskOrvane/migrate-elevation-declined"), 0u);
  // Later starts: no prompt, "readonly" with the probe's permission error.
  const std::string again = runAsUser(dir, state + "/VeskOrvane", bin_ + "/pkexec-accept");
  EXPECT_EQ(again, "readonly-denied|readonly: rename " + dir + "/LUpdater.exe: permission denied");
  EXPECT_EQ(calls("accept"), "");
  EXPECT_EQ(calls("decline").size(), 1u + calls("decline").find('\n'));
}

TEST_F(Permissions, GrantFailuresHaveTheirOwnCodes) {
  struct Case {
    const char* name;
    std::string elevator, grantTool, want;
  };
  const std::string dirA = folder("a", 0), dirB = folder("b", 0);
  const Case cases[] = {
      // No elevation program at all: the grant cannot be started.
      {"no pkexec", bin_ + "/missing-pkexec", "/usr/bin/setfacl", "grant"},
      // The elevated tool ran but granted nothing.
      {"grant without effect", bin_ + "/pkexec-accept", "/bin/true", "readonly-after-grant-denied"},
  };
  for (size_t i = 0; i < std::size(cases); i++) {
    const Case& c = cases[i];
    const std::string got = runAsUser(i == 0 ? dirA : dirB, stateDir(std::string("s-") + c.name), c.elevator, c.grantTool);
    EXPECT_EQ(got.substr(0, got.find('|')), c.want) << c.name << ": " << got;
  }
}

TEST_F(Permissions, AnElevatedLauncherGrantsDirectly) {
  // Root itself: the grant runs without a prompt (the elevator is never used).
  const std::string dir = folder("legacy", uid_);
  app::Rights r;
  r.Tools.elevator = bin_ + "/pkexec-decline";
  r.StateDir = stateDir("state");
  ASSERT_TRUE(app::ensureWritable(dir, r));
  EXPECT_EQ(calls("decline"), "");
  EXPECT_NE(acl(dir).find("user:root:rwx"), std::string::npos) << acl(dir);
}

}  // namespace
}  // namespace orvane::permissions_test
