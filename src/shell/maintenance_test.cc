// Removing unused files and uninstalling from the window: the questions, the
// refusals, the result dialogs and what happens to the game folder.
#include <filesystem>

#include "core/format.h"
#include "shell/shell_fixture.h"

namespace orvane::shell {
namespace {

namespace fs = std::filesystem;
using testutil::ReadFile;
using testutil::WriteFile;

// Each recorded question is the dialog title and its button joined by '|', matching the confirm
// calls of Clean and Uninstall.
constexpr const char* kCleanQuestion = "Remove unused files|Remove";
constexpr const char* kUninstallQuestion = "Uninstall game|Uninstall";

class Maintenance : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    // The handler reads manifestCode_ on each request, so a test sets it before calling Clean.
    srv_.http().Get("/manifest", [this](const httplib::Request&, httplib::Response& res) {
      res.status = manifestCode_;
      res.set_content(R"({"version": 3,
        "files": [{"path": "Client.exe", "size": 1}, {"path": "data/a.bin", "size": 1}],
        "optional": [{"id": "fx", "files": [{"path": "fx/s.fx", "size": 1, "sha256": "00", "url": "/fx/s.fx"}]}]})",
                      "application/json");
    });
    game_ = tmp_ / "game";
    // The four "kept" files are what Clean must leave: two listed files, a file of the optional
    // pack fx, and a top-level file.
    for (const char* f : {"Client.exe", "data/a.bin", "fx/s.fx", "top.txt"}) WriteFile(game_ + "/" + f, "kept");
    // These two 10-byte strays are the "2 unused file(s)" the clean test expects removed; the
    // second takes its empty parent folders with it.
    WriteFile(game_ + "/data/old.bin", "0123456789");
    WriteFile(game_ + "/gone/deep/x.bin", "0123456789");
  }
  std::unique_ptr<App> started(const std::string& answer) {
    auto app = newApp();
    // The answer is set before start, so every confirm in the test gets this button.
    win_.answer = answer;
    start(*app);
    return app;
  }

  int manifestCode_ = 200;
  std::string game_;
};

TEST_F(Maintenance, CleanAsksThenRemovesAndReports) {
  // Declined: nothing happens.
  auto app = started("Cancel");

  EXPECT_EQ(app->Clean(), "");
  EXPECT_EQ(win_.questions, (std::vector<std::string>{kCleanQuestion}));
  // A declined question leaves no result dialog; only the question itself is recorded.
  EXPECT_TRUE(win_.infos.empty());
  EXPECT_EQ(ReadFile(game_ + "/data/old.bin"), "0123456789");

  win_.answer = "Remove";
  const std::string text = "Removed 2 unused file(s), freed 1 KB.";
  EXPECT_EQ(app->Clean(), text);
  EXPECT_EQ(win_.infos, (std::vector<std::string>{"Remove unused files"}));
  EXPECT_EQ(win_.infoTexts, (std::vector<std::string>{text}));
  EXPECT_FALSE(fs::exists(game_ + "/data/old.bin"));
  EXPECT_FALSE(fs::exists(game_ + "/gone"));
  // Listed files, files of a pack that is off, and top-level files stay.
  for (const char* f : {"Client.exe", "data/a.bin", "fx/s.fx", "top.txt"}) EXPECT_EQ(ReadFile(game_ + "/" + f), "kept");
  // The busy count is back to zero because Clean's Hold is released on return.
  EXPECT_EQ(app->busy(), 0);
}

TEST_F(Maintenance, CleanWithoutTheFileListChangesNothing) {
  // A failed manifest fetch ends Clean before any file is removed.
  manifestCode_ = 404;
  auto app = started("Remove");
  EXPECT_EQ(app->Clean(), "");
  ASSERT_EQ(win_.infoTexts.size(), 1u);
  EXPECT_TRUE(win_.infoTexts[0].starts_with("Could not fetch the file list: ")) << win_.infoTexts[0];
  EXPECT_EQ(ReadFile(game_ + "/data/old.bin"), "0123456789");
}

TEST_F(Maintenance, BothAreRefusedWhileAClientRuns) {
  auto app = started("Remove");
  // A reserved client slot blocks both operations: each is refused before its question, with one
  // info dialog per call.
  auto slot = app->engine().ClientRegistry.Reserve("alice", true);
  ASSERT_TRUE(slot);
  const std::string reason = "Close every game client first - the game files are in use.";
  EXPECT_EQ(app->CanMaintain(), reason);
  EXPECT_EQ(app->Clean(), "");
  EXPECT_EQ(app->Uninstall(), "");
  EXPECT_TRUE(win_.questions.empty());
  EXPECT_EQ(win_.infos, (std::vector<std::string>{"Remove unused files", "Uninstall game"}));
  EXPECT_EQ(win_.infoTexts, (std::vector<std::string>{reason, reason}));
  EXPECT_EQ(ReadFile(game_ + "/data/old.bin"), "0123456789");
  (*slot)->Release();
  // With the slot released, the block lifts and the reason is empty.
  EXPECT_EQ(app->CanMaintain(), "");
}

TEST_F(Maintenance, UninstallRemovesTheGameAndMarksItNotInstalled) {
  // A file under Screenshots must survive the uninstall.
  WriteFile(game_ + "/Screenshots/a.png", "mine");
  auto app = started("Uninstall");
  std::string log;
  // The five items are Client.exe, data, fx, top.txt and gone, the entries checked as removed
  // below.
  const std::string text = "Uninstalled the game (5 item(s) removed). Launch again to reinstall.";
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(app->Uninstall(), text);
  log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("uninstall: " + text), std::string::npos) << log;
  EXPECT_EQ(win_.questions, (std::vector<std::string>{kUninstallQuestion}));
  EXPECT_EQ(win_.infoTexts, (std::vector<std::string>{text}));
  EXPECT_EQ(ReadFile(game_ + "/Screenshots/a.png"), "mine");
  // A settings file with CVERSION=0 is left behind, which marks the game as not installed.
  EXPECT_EQ(ReadFile(game_ + "/reslauncher/settings.ini"), "[SETTINGS]\nCVERSION=0\n");
  for (const char* f : {"Client.exe", "data", "fx", "top.txt", "gone"}) EXPECT_FALSE(fs::exists(game_ + "/" + f)) << f;
}

TEST_F(Maintenance, UninstallOfAMissingFolderSaysSo) {
  auto app = started("Uninstall");
  // Removing the folder after start makes Uninstall's read fail; the message names the folder
  // path.
  fs::remove_all(game_);  // the launcher made it at start: gone since
  EXPECT_EQ(app->Uninstall(), "");
  ASSERT_EQ(win_.infoTexts.size(), 1u);
  EXPECT_TRUE(win_.infoTexts[0].starts_with("Could not read the game folder: ")) << win_.infoTexts[0];
  EXPECT_NE(win_.infoTexts[0].find(game_), std::string::npos) << win_.infoTexts[0];
  // The failed uninstall does not create the folder again.
  EXPECT_FALSE(fs::exists(game_));
}

}  // namespace
}  // namespace orvane::shell
