// The vesk command: exit codes, JSON reports, status, configuration defaults.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <sstream>

#include "fixture.h"

namespace orvane::update_test {
namespace {

using servicetest::Bytes;
using servicetest::Program;
using testutil::TempDir;

Files game() { return {{"Client.exe", Bytes(30000, 5)}, {"data/x.bin", Bytes(2000, 6)}}; }

class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(store_.ok());
    ASSERT_TRUE(store_.Publish(game(), 3));
  }
  // The environment of a user with no launcher settings of their own.
  std::vector<std::string> env(std::vector<std::string> more = {}) {
    // The first definition of a name wins: given ones before the defaults.
    std::vector<std::string> e = std::move(more);
    for (std::string d : {"XDG_CACHE_HOME=" + (home_ / "cache"), "XDG_CONFIG_HOME=" + (home_ / "config"),
                          "HOME=" + home_.path(), std::string("ORVANE_MANIFEST_URL="), std::string("ORVANE_GAME_DIR=")}) {
      std::string name = d.substr(0, d.find('=') + 1);
      if (std::none_of(e.begin(), e.end(), [&](auto& x) { return x.starts_with(name); })) e.push_back(d);
    }
    return e;
  }
  servicetest::RunResult vesk(std::vector<std::string> args, std::vector<std::string> more = {}) {
    args.insert(args.begin(), Program("vesk"));
    return servicetest::Run(args, "", env(std::move(more)));
  }
  Store store_;
  TempDir home_, dir_;
};

TEST_F(Cli, UpdateJSONLinesAndStatus) {
  std::string gameDir = dir_ / "game";
  auto st = vesk({"status", "--game-dir", gameDir, "--manifest", store_.manifestURL()});
  EXPECT_EQ(st.status, 0) << st.err;
  EXPECT_EQ(st.out, "game folder: " + gameDir + "\ninstalled:   none\npublished:   3\nupdate:      pending\n");

  auto r = vesk({"update", "--json", "--game-dir", gameDir, "--manifest", store_.manifestURL()});
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream lines(r.out);
  std::string line;
  std::vector<nlohmann::ordered_json> reports;
  while (std::getline(lines, line)) {
    auto j = nlohmann::ordered_json::parse(line, nullptr, false);
    ASSERT_TRUE(j.is_object()) << line;
    std::vector<std::string> keys;
    for (auto& [k, _] : j.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"Message", "File", "Files", "TotalFiles", "Bytes", "TotalBytes", "Done"}));
    reports.push_back(j);
  }
  ASSERT_GE(reports.size(), 4u);
  EXPECT_EQ(reports.front()["Message"], "Checking for updates...");
  EXPECT_EQ(reports.back()["Message"], "Update complete.");
  EXPECT_EQ(reports.back()["Done"], true);
  for (auto& [p, c] : game()) EXPECT_EQ(Content(gameDir, p), c);

  st = vesk({"status", "--game-dir=" + gameDir, "--manifest=" + store_.manifestURL()});
  EXPECT_EQ(st.status, 0) << st.err;
  EXPECT_EQ(st.out, "game folder: " + gameDir + "\ninstalled:   3\npublished:   3\nupdate:      none (up to date)\n");

  // Without --json and not on a terminal: one line per step on stderr, the
  // result on stdout.
  r = vesk({"verify", "--game-dir", gameDir, "--manifest", store_.manifestURL()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "game version 3 in " + gameDir + "\n");
  EXPECT_EQ(r.err, "Checking for updates...\nVerifying game files\nUp to date.\n");
}

TEST_F(Cli, FirstInstallIntoANewFolderUsesTheArchive) {
  ASSERT_TRUE(store_.Publish(game(), 4, {"--archive"}));
  std::string gameDir = dir_ / "new/nested/game";
  auto r = vesk({"update", "--json", "--game-dir", gameDir, "--manifest", store_.manifestURL()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"Message\":\"Downloading\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"Message\":\"Up to date.\""), std::string::npos) << r.out;
  EXPECT_EQ(store_.Log("/store/files/").size(), 0u);
  for (auto& [p, c] : game()) EXPECT_EQ(Content(gameDir, p), c);
  // The archive alone completed the install: the version record still says
  // which version the folder holds, so the folder counts as an install.
  EXPECT_EQ(Content(gameDir, "reslauncher/settings.ini"), "[SETTINGS]\nCVERSION=4\n");
  // A record that says "not installed" over complete files is corrected by
  // the next run; one that is right is not rewritten.
  testutil::WriteFile(std::filesystem::path(gameDir) / "reslauncher/settings.ini", "[SETTINGS]\nCVERSION=0\nLANG=de\n");
  r = vesk({"update", "--game-dir", gameDir, "--manifest", store_.manifestURL()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Content(gameDir, "reslauncher/settings.ini"), "[SETTINGS]\nCVERSION=4\nLANG=de\n");
  auto before = std::filesystem::last_write_time(std::filesystem::path(gameDir) / "reslauncher/settings.ini");
  r = vesk({"update", "--game-dir", gameDir, "--manifest", store_.manifestURL()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(std::filesystem::last_write_time(std::filesystem::path(gameDir) / "reslauncher/settings.ini"), before);
}

// Links, a FIFO and a file in the way planted in the game folder: the run
// finishes, writes and removes nothing outside the game folder, and installs
// the game correctly; a switched-off pack's removal does not go through a
// link either.
TEST_F(Cli, PlantedLinksAndSpecialFilesStayInsideTheGameFolder) {
  TempDir pack;
  testutil::WriteFile(pack / "fx/a.fx", Bytes(100, 7));
  Files files = game();
  files["sub/y.bin"] = Bytes(500, 8);
  files["more/z.bin"] = Bytes(600, 9);
  ASSERT_TRUE(store_.Publish(files, 5, {"--pack", "fx=" + pack.path()}));
  namespace fs = std::filesystem;
  std::string gameDir = dir_ / "game", outside = dir_ / "outside";
  for (const char* f : {"x.bin", "keep.txt", "fx/a.fx"}) testutil::WriteFile(outside + "/" + f, "outside");
  fs::create_directories(gameDir);
  fs::create_directory_symlink(outside, gameDir + "/data");  // where the folder data is needed
  fs::create_directory_symlink(outside + "/fx", gameDir + "/fx");  // the switched-off pack's folder
  fs::create_symlink(outside + "/keep.txt", gameDir + "/more");    // a link where a folder is needed
  testutil::WriteFile(gameDir + "/sub", "a file where a folder is needed");
  ASSERT_EQ(::mkfifo((gameDir + "/Client.exe").c_str(), 0644), 0);

  for (const char* cmd : {"update", "verify"}) {
    auto r = vesk({cmd, "--game-dir", gameDir, "--manifest", store_.manifestURL()});
    ASSERT_EQ(r.status, 0) << cmd << ": " << r.err;
    EXPECT_EQ(r.out, "game version 5 in " + gameDir + "\n") << cmd;
    for (auto& [p, c] : files) {
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(gameDir + "/" + p))) << cmd << ": " << p;
      EXPECT_EQ(Content(gameDir, p), c) << cmd << ": " << p;
    }
    for (const char* f : {"x.bin", "keep.txt", "fx/a.fx"}) EXPECT_EQ(Content(outside, f), "outside") << f;
    EXPECT_EQ(std::distance(fs::recursive_directory_iterator(outside), fs::recursive_directory_iterator()), 4);
    EXPECT_TRUE(fs::is_symlink(gameDir + "/fx"));
  }
}

TEST_F(Cli, DefaultsComeFromTheLauncherConfiguration) {
  std::string gameDir = dir_ / "from-env";
  auto r = vesk({"update"}, {"ORVANE_MANIFEST_URL=" + store_.manifestURL(), "ORVANE_GAME_DIR=" + gameDir});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Content(gameDir, "data/x.bin"), game()["data/x.bin"]);
  // Flags win over the environment.
  std::string other = dir_ / "from-flag";
  r = vesk({"update", "--game-dir", other}, {"ORVANE_MANIFEST_URL=" + store_.manifestURL(), "ORVANE_GAME_DIR=" + gameDir});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Content(other, "data/x.bin"), game()["data/x.bin"]);
  r = vesk({"status", "--manifest", store_.base() + "/nothing.json"}, {"ORVANE_GAME_DIR=" + gameDir});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vesk: manifest: http 404\n");
}

TEST_F(Cli, FailuresAndUsage) {
  std::string gameDir = dir_ / "game";
  store_.Faults("/launcher/manifest.json", {{{"kind", "status"}, {"status", 503}}});
  auto r = vesk({"update", "--game-dir", gameDir, "--manifest", store_.manifestURL()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Checking for updates...\nvesk: fetch manifest: http 503\n");
  EXPECT_EQ(r.out, "");

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string errStart;
  };
  for (const Case& c : std::vector<Case>{{{}, 2, "vesk: no command given"},
                                         {{"install"}, 2, "vesk: unknown command \"install\""},
                                         {{"update", "--game-dir"}, 2, "vesk: --game-dir needs a value"},
                                         {{"update", "--fast"}, 2, "vesk: unknown argument \"--fast\""},
                                         {{"status", "--json"}, 2, "vesk: --json is for update and verify"},
                                         {{"update", "--yes"}, 2, "vesk: --yes is for clean and uninstall"},
                                         {{"clean", "--game-dir", gameDir, "--manifest", store_.manifestURL()},
                                          2, "vesk: clean asks before it deletes anything: give --yes"},
                                         {{"--help"}, 0, ""},
                                         {{"update", "-h"}, 0, ""}}) {
    auto res = vesk(c.args);
    EXPECT_EQ(res.status, c.status) << res.err;
    EXPECT_TRUE(res.err.starts_with(c.errStart)) << res.err;
    if (c.status == 0) {
      EXPECT_TRUE(res.out.starts_with("usage: vesk <command>")) << res.out;
    }
  }
}

// clean and uninstall share the launcher's engine: unlisted files below the
// sub-folders go, the player's and the launcher's stay, nothing outside the
// game folder is touched, and the next update installs the game again.
TEST_F(Cli, CleanAndUninstall) {
  namespace fs = std::filesystem;
  TempDir pack;
  testutil::WriteFile(pack / "fx/a.fx", Bytes(100, 7));
  ASSERT_TRUE(store_.Publish(game(), 4, {"--pack", "fx=" + pack.path()}));
  std::string gameDir = dir_ / "game", outside = dir_ / "outside";
  auto r = vesk({"update", "--game-dir", gameDir, "--manifest", store_.manifestURL()});
  ASSERT_EQ(r.status, 0) << r.err;
  testutil::WriteFile(gameDir + "/fx/a.fx", "a switched-off pack's file stays");
  testutil::WriteFile(gameDir + "/data/old.bin", Bytes(3000, 1));
  testutil::WriteFile(gameDir + "/data/sub/older.bin", Bytes(2000, 1));
  testutil::WriteFile(gameDir + "/screenshots/a.png", "mine");
  testutil::WriteFile(gameDir + "/notes.txt", "top level");
  testutil::WriteFile(outside + "/x.bin", "outside");
  fs::create_directory_symlink(outside, gameDir + "/data/link");

  r = vesk({"clean", "--yes", "--json", "--game-dir", gameDir, "--manifest", store_.manifestURL()});
  ASSERT_EQ(r.status, 0) << r.err;
  auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["Removed"], 3);  // data/old.bin, data/sub/older.bin and the link itself
  EXPECT_EQ(j["Freed"], 3000 + 2000 + static_cast<int64_t>(outside.size()));
  for (const char* gone : {"data/old.bin", "data/sub", "data/link"}) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(gameDir + "/" + gone))) << gone;
  }
  for (auto& [p, c] : game()) EXPECT_EQ(Content(gameDir, p), c);
  for (const char* kept : {"fx/a.fx", "screenshots/a.png", "notes.txt"}) EXPECT_TRUE(fs::exists(gameDir + "/" + kept));
  EXPECT_EQ(Content(outside, "x.bin"), "outside");

  // Without the file list nothing is removed.
  testutil::WriteFile(gameDir + "/data/old.bin", "again");
  store_.Faults("/launcher/manifest.json", {{{"kind", "status"}, {"status", 503}}});
  r = vesk({"clean", "--yes", "--game-dir", gameDir, "--manifest", store_.manifestURL()});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("vesk: Could not fetch the file list: ")) << r.err;
  EXPECT_EQ(Content(gameDir, "data/old.bin"), "again");

  r = vesk({"uninstall", "--yes", "--game-dir", gameDir});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("Uninstalled the game (")) << r.out;
  EXPECT_TRUE(r.out.ends_with(" item(s) removed). Launch again to reinstall.\n")) << r.out;
  EXPECT_EQ(Content(gameDir, "reslauncher/settings.ini"), "[SETTINGS]\nCVERSION=0\n");
  EXPECT_EQ(Content(gameDir, "screenshots/a.png"), "mine");
  EXPECT_EQ(Content(gameDir, "Client.exe"), "<missing>");
  EXPECT_EQ(Content(outside, "x.bin"), "outside");

  // A game folder that does not exist.
  r = vesk({"uninstall", "--yes", "--json", "--game-dir", dir_ / "none"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("vesk: Could not read the game folder: ")) << r.err;

  // The next update installs the game again.
  r = vesk({"update", "--game-dir", gameDir, "--manifest", store_.manifestURL()});
  ASSERT_EQ(r.status, 0) << r.err;
  for (auto& [p, c] : game()) EXPECT_EQ(Content(gameDir, p), c);
}

// A manifest asked for over https comes only over https: its digests decide
// every file the run installs, the client's included. A redirect to plain
// http fails the run before anything is fetched there, and nothing is
// installed or cached; redirects that keep the scheme are followed.
TEST_F(Cli, ManifestRedirectedToPlainHTTPIsRefused) {
  const std::string httpsManifest = store_.httpsBase() + "/launcher/manifest.json";
  const std::string ca = "SSL_CERT_FILE=" + store_.ca();
  struct Case {
    std::string name, manifest, location;
    std::string err;  // empty: the update succeeds
  };
  std::vector<Case> cases = {
      {"https to http", httpsManifest, store_.manifestURL(),
       "Checking for updates...\nvesk: fetch manifest: GET " + httpsManifest + ": redirect to " +
           store_.manifestURL() + " refused: the request began over https\n"},
      {"https to https", httpsManifest, store_.httpsBase() + "/va2016/manifest.json", ""},
      {"http to http", store_.manifestURL(), store_.base() + "/va2016/manifest.json", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string gameDir = dir_ / c.name;
    store_.Clear();
    store_.Faults("/launcher/manifest.json",
                  {{{"kind", "status"}, {"status", 302}, {"headers", {{"Location", c.location}}}}});
    auto r = vesk({"update", "--game-dir", gameDir, "--manifest", c.manifest}, {ca});
    if (c.err.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
      for (auto& [p, content] : game()) EXPECT_EQ(Content(gameDir, p), content) << p;
      continue;
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    for (auto& [p, _] : game()) EXPECT_EQ(Content(gameDir, p), "<missing>") << p;
    EXPECT_EQ(Content(gameDir, "reslauncher/settings.ini"), "<missing>");
    // Neither the run nor the cache took anything from the plain address.
    for (auto& e : store_.Log("/launcher/")) EXPECT_EQ(e["tls"], true) << e.dump();
    std::error_code ec;
    for (auto& f : std::filesystem::recursive_directory_iterator(home_ / "cache", ec)) {
      EXPECT_FALSE(f.path().filename().string().starts_with("manifest-")) << f.path();
    }
    // The probe of "vesk status" is held to the same rule.
    store_.Faults("/launcher/manifest.json",
                  {{{"kind", "status"}, {"status", 302}, {"headers", {{"Location", c.location}}}}});
    auto st = vesk({"status", "--game-dir", gameDir, "--manifest", c.manifest}, {ca});
    EXPECT_EQ(st.status, 1);
    EXPECT_NE(st.err.find("redirect to " + c.location + " refused: the request began over https"),
              std::string::npos)
        << st.err;
  }
}

}  // namespace
}  // namespace orvane::update_test
