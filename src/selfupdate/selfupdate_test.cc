/*
 * Tests the self-update steps. Pure helpers (labels, channels, manifest addresses, AppImage paths,
 * system-package paths) are checked from tables; packageUpdateCommand runs over a temporary fake
 * root holding only the listed files; parseInfo is checked with a key pair generated on each run.
 * The Served fixture runs a local HTTP server whose bodies the tests set per path, and uses a
 * temporary directory for the executable that Apply and swap replace.
 */
#include "selfupdate/selfupdate.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "core/sha256.h"
#include "net/testservers.h"
#include "selfupdate/signature.h"
#include "testutil/testutil.h"

namespace orvane::selfupdate {
namespace {

namespace fs = std::filesystem;
using testutil::ReadFile;
using testutil::TempDir;
using testutil::WriteFile;

TEST(SelfUpdateTest, NamesAndChannels) {
  struct LabelCase {
    std::string version, want;
  };
  // Trimming covers spaces, tabs and newlines; "\t2\n" becomes "v2".
  const LabelCase labels[] = {
      {"v0.4.37", "v0.4.37"}, {"0.4.37", "v0.4.37"}, {" 1.2 ", "v1.2"}, {"", "dev"},
      {"  ", "dev"},          {"dev", "dev"},        {"beta", "beta"},  {"\t2\n", "v2"},
  };
  for (const auto& c : labels) EXPECT_EQ(labelOf(c.version), c.want) << "label of " << c.version;

  struct ChannelCase {
    std::string channel, appimage, want;
  };
  // Only "linux-amd64" with a non-empty AppImage path changes; other channels keep their name
  // under an AppImage.
  const ChannelCase channels[] = {
      {"linux-amd64", "", "linux-amd64"},
      {"linux-amd64", "/home/p/Vesk.AppImage", "linux-appimage"},
      {"dev", "/home/p/Vesk.AppImage", "dev"},
      {"win10-amd64", "", "win10-amd64"},
      {"win10-amd64", "/x.AppImage", "win10-amd64"},
  };
  for (const auto& c : channels) {
    EXPECT_EQ(channelFor(c.channel, c.appimage), c.want) << c.channel << " under " << c.appimage;
  }

  struct URLCase {
    std::string base, channel, want;
  };
  // Any number of trailing slashes is stripped; an empty base still yields a leading "/".
  const URLCase urls[] = {
      {"https://h/launcher", "linux-amd64", "https://h/launcher/launcher-linux-amd64.json"},
      {"https://h/launcher/", "linux-amd64", "https://h/launcher/launcher-linux-amd64.json"},
      {"https://h/launcher///", "linux-appimage", "https://h/launcher/launcher-linux-appimage.json"},
      {"https://h", "win10-amd64", "https://h/launcher-win10-amd64.json"},
      {"", "dev", "/launcher-dev.json"},
  };
  for (const auto& c : urls) EXPECT_EQ(manifestURLFor(c.base, c.channel), c.want) << c.base;
}

TEST(SelfUpdateTest, ThisBuild) {
  EXPECT_EQ(Label(), labelOf(Version));
  EXPECT_FALSE(Channel.empty());
  // The release key is either absent or 64 hexadecimal digits.
  EXPECT_TRUE(PublicKey.empty() || PublicKey.size() == 64u);
  // Clearing APPIMAGE keeps channelNow equal to Channel, so the expected address can be built from
  // Channel.
  testutil::ScopedEnv noImage("APPIMAGE", std::nullopt);
  EXPECT_EQ(ManifestURL("https://h/l/"), "https://h/l/launcher-" + Channel + ".json");
}

TEST(SelfUpdateTest, ExeToReplace) {
  struct Case {
    std::string path, appimage, appdir, want;
  };
  // Covers APPDIR given with a trailing slash and with a "." component, both of which must still
  // match.
  const Case cases[] = {
      {"/home/p/vesk-launcher", "", "", "/home/p/vesk-launcher"},
      {"/home/p/vesk-launcher", "", "/tmp/.mount_x", "/home/p/vesk-launcher"},
      {"/tmp/.mount_x/usr/bin/vesk-launcher", "/home/p/Vesk.AppImage", "/tmp/.mount_x",
       "/home/p/Vesk.AppImage"},
      {"/tmp/.mount_x/usr/bin/vesk-launcher", "/home/p/Vesk.AppImage", "/tmp/.mount_x/",
       "/home/p/Vesk.AppImage"},
      {"/tmp/.mount_x/usr/bin/vesk-launcher", "/home/p/Vesk.AppImage", "/tmp/./.mount_x",
       "/home/p/Vesk.AppImage"},
      // Only inside APPDIR: a folder that merely begins like it is not.
      {"/tmp/.mount_xy/vesk-launcher", "/home/p/Vesk.AppImage", "/tmp/.mount_x",
       "/tmp/.mount_xy/vesk-launcher"},
      {"/home/p/vesk-launcher", "/home/p/Vesk.AppImage", "", "/home/p/vesk-launcher"},
  };
  for (const auto& c : cases) EXPECT_EQ(exeToReplaceFor(c.path, c.appimage, c.appdir), c.want) << c.path;
}

TEST(SelfUpdateTest, SystemPackageInstalls) {
  struct Case {
    std::string path;
    bool want;
  };
  // The prefix test is literal and case-sensitive and needs the trailing slash.
  const Case cases[] = {
      {"/usr/bin/vesk-launcher", true},
      {"/opt/vesk/vesk-launcher", true},
      {"/app/bin/vesk-launcher", true},
      {"/home/p/vesk-launcher", false},
      {"/usr", false},
      {"/USR/bin/x", false},
      {"/usrx/bin", false},
      {"usr/bin/x", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isSystemPackage(c.path), c.want) << c.path;
}

TEST(SelfUpdateTest, PackageUpdateCommandOverAFakeRoot) {
  struct Case {
    const char* name;
    std::string path;
    std::vector<std::string> files;  // made under the root
    std::string want;
  };
  const std::string apt = "sudo apt update && sudo apt upgrade";
  const std::string aur =
      "add the Vesk Orvane pacman repository from the download page, then sudo pacman -Syu";
  const std::string dnf = "sudo dnf upgrade --refresh veskorvane";
  // "flatpak first" shows a "/app/" path wins over a dpkg record; "dpkg" shows a dpkg record wins
  // over an rpm database; "another dpkg package" shows only the launcher's own list file counts.
  const Case cases[] = {
      {"nothing", "/usr/bin/vesk-launcher", {}, "your package manager"},
      {"flatpak first", "/app/bin/vesk-launcher", {"var/lib/dpkg/info/veskorvane.list"}, "flatpak update"},
      {"dpkg", "/usr/bin/vesk-launcher", {"var/lib/dpkg/info/veskorvane.list", "var/lib/rpm/x"}, apt},
      {"another dpkg package",
       "/usr/bin/vesk-launcher",
       {"var/lib/dpkg/info/other.list"},
       "your package manager"},
      {"pacman bin", "/usr/bin/vesk-launcher", {"var/lib/pacman/local/veskorvane-bin-0.4.37-1/desc"}, aur},
      {"pacman bin before pacman",
       "/usr/bin/vesk-launcher",
       {"var/lib/pacman/local/veskorvane-0.4.37-1/desc", "var/lib/pacman/local/veskorvane-bin-0.4.37-1/desc"},
       aur},
      {"pacman",
       "/opt/vesk/vesk-launcher",
       {"var/lib/pacman/local/veskorvane-0.4.37-1/desc"},
       "sudo pacman -Syu"},
      {"pacman other package",
       "/usr/bin/vesk-launcher",
       {"var/lib/pacman/local/veskorvane-git-1/desc"},
       "your package manager"},
      {"rpm", "/usr/bin/vesk-launcher", {"var/lib/rpm/Packages"}, dnf},
      {"rpm sysimage", "/usr/bin/vesk-launcher", {"usr/lib/sysimage/rpm/rpmdb.sqlite"}, dnf},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh root so files from one case cannot decide another.
    TempDir root;
    for (const auto& f : c.files) WriteFile(root / f, "x");
    EXPECT_EQ(packageUpdateCommand(c.path, root.path()), c.want) << c.name;
  }
}

// A document for a key pair (or unsigned when pem is empty).
std::string document(const std::string& sha, const std::string& url, const std::string& version = "v9",
                     const std::string& signature = "") {
  // The "signature" key is left out entirely when signature is empty.
  nlohmann::json d = {{"version", version}, {"sha256", sha}, {"url", url}};
  if (!signature.empty()) d["signature"] = signature;
  return d.dump();
}

TEST(SelfUpdateTest, DocumentRules) {
  auto kp = GenerateKey();
  ASSERT_TRUE(kp);
  const std::string sha(64, 'a');
  const std::string url = "https://h/l/vesk-launcher";
  // sig covers the linux-amd64 statement for sha; otherChannelSig covers the same hash for
  // linux-appimage, to show the channel is part of what is signed.
  const std::string sig = *Sign(kp->privatePEM, Statement("linux-amd64", sha));
  const std::string otherChannelSig = *Sign(kp->privatePEM, Statement("linux-appimage", sha));
  const Trust none{"linux-amd64", ""};
  const Trust keyed{"linux-amd64", kp->publicHex};
  struct Case {
    const char* name;
    std::string body;
    Trust trust;
    std::string wantErr;  // empty: accepted
  };
  // Without a key even a meaningless signature such as "zz" is accepted; with one, a signature
  // made over the lowercase hash still verifies for the uppercase document, and a file address is
  // refused like plain http.
  const Case cases[] = {
      {"unsigned, no key", document(sha, url), none, ""},
      {"plain http, no key", document(sha, "http://h/x"), none, ""},
      {"empty version", document(sha, url, ""), none, ""},
      {"other keys ignored", R"({"sha256":"aa","url":"u","notes":"x","size":3})", none, ""},
      {"signed, no key", document(sha, url, "v9", "zz"), none, ""},
      {"signed", document(sha, url, "v9", sig), keyed, ""},
      {"signed, hash in capitals", document(std::string(64, 'A'), url, "v9", sig), keyed, ""},
      {"no sha256", R"({"version":"v9","url":"u"})", none, "selfupdate: incomplete manifest"},
      {"no url", R"({"version":"v9","sha256":"aa"})", none, "selfupdate: incomplete manifest"},
      {"empty url", R"({"sha256":"aa","url":""})", none, "selfupdate: incomplete manifest"},
      {"not signed", document(sha, url), keyed, "selfupdate: manifest is not signed"},
      {"wrong signature", document(std::string(64, 'b'), url, "v9", sig), keyed,
       "selfupdate: signature does not verify"},
      {"signed for another channel", document(sha, url, "v9", otherChannelSig), keyed,
       "selfupdate: signature does not verify"},
      {"garbage signature", document(sha, url, "v9", "00ff"), keyed,
       "selfupdate: signature is not valid hexadecimal"},
      {"plain http with a key", document(sha, "http://h/x", "v9", sig), keyed,
       "selfupdate: executable address \"http://h/x\" is not https"},
      {"file address with a key", document(sha, "file:///etc/passwd", "v9", sig), keyed,
       "selfupdate: executable address \"file:///etc/passwd\" is not https"},
  };
  for (const auto& c : cases) {
    auto info = parseInfo(c.body, c.trust);
    if (c.wantErr.empty()) {
      EXPECT_TRUE(info) << c.name << ": " << info.error().message();
    } else {
      ASSERT_FALSE(info) << c.name;
      EXPECT_EQ(info.error().message(), c.wantErr) << c.name;
    }
  }
  // The accepted document's fields must be copied out unchanged.
  auto info = parseInfo(document(sha, url, "v9", sig), keyed);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->Version, "v9");
  EXPECT_EQ(info->SHA256, sha);
  EXPECT_EQ(info->URL, url);
  // Decoding errors are the decoder's own.
  for (const char* bad : {"not json", "[1,2]", R"({"sha256": 5, "url": "u"})", ""}) {
    // Decoder failures, including an empty body, must not be reported as an incomplete manifest.
    auto r = parseInfo(bad, none);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message().find("selfupdate: incomplete"), std::string::npos) << bad;
  }
}

// An HTTP server whose answers the test sets per path.
class Served : public ::testing::Test {
 protected:
  void SetUp() override {
    // One pattern handler serves every path; the mutex guards the maps because requests run on the
    // server's threads while tests call Set and Hits.
    srv_.http().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> l(mu_);
      hits_[req.path]++;
      auto it = bodies_.find(req.path);
      // Paths with no body set answer 404.
      if (it == bodies_.end()) {
        res.status = 404;
        return;
      }
      res.set_content(it->second, "application/octet-stream");
    });
    srv_.Start();
  }
  void Set(const std::string& path, std::string body) {
    std::lock_guard<std::mutex> l(mu_);
    bodies_[path] = std::move(body);
  }
  int Hits(const std::string& path) {
    std::lock_guard<std::mutex> l(mu_);
    return hits_[path];
  }
  std::string URL(const std::string& path) const { return srv_.base() + path; }

  net::testing::Server srv_;
  std::mutex mu_;
  std::map<std::string, std::string> bodies_;
  std::map<std::string, int> hits_;
  net::Client client_{net::APIOptions()};
  TempDir dir_;
};

TEST_F(Served, CheckReadsTheDocument) {
  const Trust none{"linux-amd64", ""};
  Set("/l/launcher-linux-amd64.json", document(std::string(64, 'C'), URL("/l/exe"), "v1.0"));
  // A Trust with no key lets the unsigned document through whatever key this build carries.
  auto info = checkWith(Context::Background(), client_, URL("/l/launcher-linux-amd64.json"), none);
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_EQ(info->Version, "v1.0");

  auto missing = checkWith(Context::Background(), client_, URL("/l/none.json"), none);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "selfupdate: manifest http 404");

  // Only the first 1 MiB is read: a document padded past it does not decode.
  Set("/big.json", R"({"sha256":"aa","url":"u","pad":")" + std::string(kMaxDocument, 'x') + "\"}");
  // The body is kMaxDocument padding characters plus the JSON around it, so the read cuts it
  // inside the string and decoding fails.
  auto big = checkWith(Context::Background(), client_, URL("/big.json"), none);
  EXPECT_FALSE(big);
  // Padding of kMaxDocument - 100 leaves room for the few dozen framing characters, so the whole
  // document is read.
  Set("/fits.json", R"({"sha256":"aa","url":"u","pad":")" + std::string(kMaxDocument - 100, 'x') + "\"}");
  EXPECT_TRUE(checkWith(Context::Background(), client_, URL("/fits.json"), none));
}

TEST_F(Served, NeedsUpdateComparesTheHashOnly) {
  const std::string exe = dir_ / "vesk-launcher";
  WriteFile(exe, "old build");
  const std::string sha = Sha256Hex("old build");
  std::string upper = sha;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // The stored hash matches in lowercase and in uppercase; only a different hash reports an
  // update, and a missing file yields an error.
  EXPECT_FALSE(*NeedsUpdate(exe, Info{"v0", sha, "u", ""}));
  EXPECT_FALSE(*NeedsUpdate(exe, Info{"v0", upper, "u", ""}));
  EXPECT_TRUE(*NeedsUpdate(exe, Info{"v99", Sha256Hex("new build"), "u", ""}));
  EXPECT_FALSE(NeedsUpdate(dir_ / "missing", Info{"v0", sha, "u", ""}));
}

TEST_F(Served, ApplySwapsAndKeepsTheOldFile) {
  const std::string exe = dir_ / "vesk-launcher";
  WriteFile(exe, "old build");
  // Mode 0700 is set first so the later check shows Apply sets 0755 itself.
  fs::permissions(exe, fs::perms(0700));
  Set("/exe", "new build");
  Info info{"v2", Sha256Hex("new build"), URL("/exe"), ""};
  // The expected hash is in capitals, to show Apply compares it ignoring case.
  for (auto& ch : info.SHA256) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  auto st = Apply(Context::Background(), client_, info, exe);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(ReadFile(exe), "new build");
  EXPECT_EQ(fs::status(exe).permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_EQ(ReadFile(exe + ".old"), "old build");
  EXPECT_FALSE(fs::exists(exe + ".new"));

  CleanupOld(exe);
  EXPECT_FALSE(fs::exists(exe + ".old"));
  EXPECT_EQ(ReadFile(exe), "new build");
  CleanupOld(dir_ / "nothing-here");  // nothing to remove is fine
}

TEST_F(Served, ApplyFailuresLeaveTheOldExecutable) {
  const std::string exe = dir_ / "vesk-launcher";
  Set("/exe", "tampered build");
  // Over 128 MiB: cut at the limit, so the hash of the whole never matches.
  Set("/huge", std::string(kMaxExecutable + 1024, 'h'));
  struct Case {
    const char* name;
    Info info;
    std::string wantErr;
  };
  const std::string want = Sha256Hex("new build");
  const Case cases[] = {
      {"wrong hash", Info{"v2", want, URL("/exe"), ""},
       "selfupdate: downloaded hash " + Sha256Hex("tampered build") + " != expected " + want},
      {"not found", Info{"v2", want, URL("/missing"), ""}, "selfupdate: download http 404"},
      {"over 128 MiB", Info{"v2", Sha256Hex(std::string(kMaxExecutable + 1024, 'h')), URL("/huge"), ""},
       "selfupdate: downloaded hash " + Sha256Hex(std::string(kMaxExecutable, 'h')) + " != expected " +
           Sha256Hex(std::string(kMaxExecutable + 1024, 'h'))},
  };
  for (const auto& c : cases) {
    // exe is rewritten before each case; no case reaches swap, so no ".old" may appear.
    WriteFile(exe, "old build");
    auto st = Apply(Context::Background(), client_, c.info, exe);
    ASSERT_FALSE(st) << c.name;
    EXPECT_EQ(st.error().message(), c.wantErr) << c.name;
    EXPECT_EQ(ReadFile(exe), "old build") << c.name;
    EXPECT_FALSE(fs::exists(exe + ".new")) << c.name;
    EXPECT_FALSE(fs::exists(exe + ".old")) << c.name;
  }
}

TEST_F(Served, SwapThatCannotRenameKeepsTheOldFile) {
  const std::string exe = dir_ / "vesk-launcher";
  WriteFile(exe, "old build");
  // A stale ".old" exists beforehand; swap removes it, the rename then fails, and the link it made
  // is removed again, so none is left.
  WriteFile(exe + ".old", "older build");
  // The new file is missing: the rename fails, the old executable stays and
  // no ".old" is left behind.
  auto st = swap(exe + ".new", exe);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message().find("rename"), std::string::npos) << st.error().message();
  EXPECT_EQ(ReadFile(exe), "old build");
  EXPECT_FALSE(fs::exists(exe + ".old"));

  // A new file replaces path even where an ".old" could not be removed (a
  // folder of that name).
  fs::create_directory(exe + ".old");
  WriteFile(exe + ".new", "new build");
  ASSERT_TRUE(swap(exe + ".new", exe));
  EXPECT_EQ(ReadFile(exe), "new build");
}

}  // namespace
}  // namespace orvane::selfupdate
