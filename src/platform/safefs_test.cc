#include "platform/safefs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "testutil/testutil.h"

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;
using testutil::ReadFile;
using testutil::TempDir;
using testutil::Tree;
using testutil::WriteFile;

const MayReplace kAll = [](const std::string&) { return true; };

// A game folder with links planted to a folder outside it, which holds a
// file of its own.
class GameRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    outside_ = tmp_ / "outside";
    game_ = tmp_ / "game";
    WriteFile(outside_ + "/x.bin", "outside content");
    fs::create_directories(game_);
    fs::create_directory_symlink(outside_, game_ + "/data");      // a link where a folder is expected
    fs::create_symlink(outside_ + "/x.bin", game_ + "/file.bin");  // a link where a file is expected
    WriteFile(game_ + "/a", "a file where a folder is needed");
    ASSERT_EQ(::mkfifo((game_ + "/pipe").c_str(), 0644), 0);
    fs::create_symlink("/dev/zero", game_ + "/zero");
    auto r = GameRoot::Open(game_);
    ASSERT_TRUE(r) << r.error().message();
    root_.emplace(*r);
    before_ = Tree(outside_);
  }
  void TearDown() override { EXPECT_EQ(Tree(outside_), before_) << "the folder outside changed"; }

  TempDir tmp_;
  std::string outside_, game_;
  std::optional<GameRoot> root_;
  std::map<std::string, std::string> before_;
};

TEST_F(GameRootTest, ReadsAndStatsNeverGoThroughALinkNorBlock) {
  struct Case {
    std::string rel;
    const Error* statErr;  // null: Stat succeeds with kind
    NodeKind kind;
    const Error& openErr;
  };
  const Case cases[] = {
      {"data/x.bin", &ErrNotFolder, NodeKind::kOther, ErrNotFolder},
      {"a/b", &ErrNotFolder, NodeKind::kOther, ErrNotFolder},
      {"file.bin", nullptr, NodeKind::kLink, ErrNotRegular},
      {"pipe", nullptr, NodeKind::kOther, ErrNotRegular},
      {"zero", nullptr, NodeKind::kLink, ErrNotRegular},
      {"data", nullptr, NodeKind::kLink, ErrNotRegular},
      {"missing", &ErrNotExist, NodeKind::kOther, ErrNotExist},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rel);
    auto st = root_->Stat(c.rel);
    if (c.statErr) {
      ASSERT_FALSE(st);
      EXPECT_TRUE(st.error().Is(*c.statErr)) << st.error().message();
    } else {
      ASSERT_TRUE(st) << st.error().message();
      EXPECT_EQ(st->kind, c.kind);
    }
    auto r = root_->OpenRead(c.rel);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Is(c.openErr)) << r.error().message();
    auto all = root_->ReadFile(c.rel, 1 << 20);
    ASSERT_FALSE(all);
    EXPECT_TRUE(all.error().Is(c.openErr)) << all.error().message();
  }
  EXPECT_EQ(root_->OpenRead("pipe").error().message(), "open " + game_ + "/pipe: not a regular file");
  EXPECT_EQ(root_->Stat("data/x.bin").error().message(), "stat " + game_ + "/data/x.bin: not a directory");
  // A real file reads, and the bound holds.
  EXPECT_EQ(*root_->ReadFile("a", 100), "a file where a folder is needed");
  EXPECT_EQ(*root_->ReadFile("/a", 31), "a file where a folder is needed");
  EXPECT_FALSE(root_->ReadFile("a", 30));
  auto st = root_->Stat("a");
  ASSERT_TRUE(st);
  EXPECT_TRUE(st->regular());
  EXPECT_EQ(st->file.size, 31);
  for (std::string bad : {"../outside/x.bin", "x/../a", "./a", "a//b"}) {
    EXPECT_FALSE(root_->Stat(bad)) << bad;
    EXPECT_FALSE(root_->Remove(bad)) << bad;
  }
}

// A folder as a root of its own: reached without links, and acting and
// naming paths as the game folder's root does for the same full path.
TEST_F(GameRootTest, FolderIsARootBelowTheGameFolder) {
  WriteFile(game_ + "/real/sub/f.bin", "12345");
  fs::create_symlink(outside_ + "/x.bin", game_ + "/real/sub/link.bin");
  struct Case {
    std::string dir;
    const Error* err;  // null: Folder succeeds
  } cases[] = {
      {"real/sub", nullptr}, {"real", nullptr}, {"", nullptr},
      {"data", &ErrNotFolder},       // a link to a folder outside
      {"a", &ErrNotFolder},          // a file
      {"real/missing", &ErrNotExist},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir);
    auto f = root_->Folder(c.dir);
    if (c.err) {
      ASSERT_FALSE(f);
      EXPECT_TRUE(f.error().Is(*c.err)) << f.error().message();
      continue;
    }
    ASSERT_TRUE(f) << f.error().message();
    std::string prefix = c.dir.empty() ? "" : c.dir + "/";
    std::string leaf = std::string("real/sub/f.bin").substr(prefix.size());
    EXPECT_EQ(f->Full(leaf), root_->Full("real/sub/f.bin"));
    auto st = f->Stat(leaf);
    ASSERT_TRUE(st) << st.error().message();
    EXPECT_EQ(st->kind, NodeKind::kFile);
    EXPECT_EQ(st->file.size, 5);
    auto link = f->Stat(prefix.empty() ? "real/sub/link.bin" : std::string("real/sub/link.bin").substr(prefix.size()));
    ASSERT_TRUE(link);
    EXPECT_EQ(link->kind, NodeKind::kLink);
    auto missing = f->Stat("nothing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), root_->Stat(prefix + "nothing").error().message());
  }
}

// Every file, link and special file of the game folder's own tree, and
// nothing behind a link to a folder; removing what was given goes on.
TEST_F(GameRootTest, ForEachFileListsTheTreeWithoutEnteringLinks) {
  WriteFile(game_ + "/real/sub/f.bin", "1");
  WriteFile(game_ + "/real/g.bin", "2");
  fs::create_directories(game_ + "/real/empty");
  fs::create_directory_symlink(game_ + "/real", game_ + "/real/sub/loop");
  std::vector<std::string> seen;
  root_->ForEachFile([&](std::string_view rel) { seen.emplace_back(rel); });
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "data", "file.bin", "pipe", "real/g.bin", "real/sub/f.bin",
                                            "real/sub/loop", "zero"}));

  // A folder as a root lists its own tree with names relative to it.
  auto sub = root_->Folder("real");
  ASSERT_TRUE(sub) << sub.error().message();
  std::vector<std::string> below;
  sub->ForEachFile([&](std::string_view rel) {
    below.emplace_back(rel);
    EXPECT_TRUE(sub->Remove(rel)) << rel;
  });
  std::sort(below.begin(), below.end());
  EXPECT_EQ(below, (std::vector<std::string>{"g.bin", "sub/f.bin", "sub/loop"}));
  EXPECT_FALSE(fs::exists(game_ + "/real/sub/f.bin"));
  EXPECT_TRUE(fs::is_directory(game_ + "/real/empty"));
}

TEST_F(GameRootTest, RemovalsActOnTheLinkNeverThroughIt) {
  // Through the folder link: refused, the outside file stays.
  auto st = root_->Remove("data/x.bin");
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(ErrNotFolder)) << st.error().message();
  EXPECT_FALSE(root_->RemoveEmptyFolder("data"));
  EXPECT_TRUE(fs::is_symlink(game_ + "/data"));
  // A link where a file is expected: the link goes, its target stays.
  ASSERT_TRUE(root_->Remove("file.bin"));
  ASSERT_TRUE(root_->Remove("zero"));
  ASSERT_TRUE(root_->Remove("pipe"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(game_ + "/file.bin")));
  auto missing = root_->Remove("file.bin");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrNotExist));
  EXPECT_EQ(missing.error().message(), "remove " + game_ + "/file.bin: no such file or directory");
  // Empty folders only.
  fs::create_directories(game_ + "/d/e");
  EXPECT_FALSE(root_->RemoveEmptyFolder("d"));
  EXPECT_TRUE(root_->RemoveEmptyFolder("d/e"));
  EXPECT_TRUE(root_->RemoveEmptyFolder("d"));
}

// The cursor answers every path exactly as Stat does, whatever order the
// folders come in.
TEST_F(GameRootTest, FolderCursorAnswersAsStat) {
  WriteFile(game_ + "/real/sub/f.bin", "12345");
  WriteFile(game_ + "/real/sub/g.bin", "1");
  WriteFile(game_ + "/real/h.bin", "12");
  fs::create_symlink(outside_ + "/x.bin", game_ + "/real/sub/link.bin");
  const char* paths[] = {
      "real/sub/f.bin", "real/sub/g.bin", "real/sub/none.bin", "real/sub/link.bin", "real/h.bin",
      "real/sub/f.bin",                               // a folder again after another
      "missing/a.bin", "missing/b.bin", "real/missing/c.bin",  // folders that are not there
      "data/x.bin", "data/y.bin",                     // a link to a folder outside
      "a/b.bin", "pipe/c.bin", "zero/d.bin",          // a file, a FIFO, a link where a folder is needed
      "file.bin", "a", "nothing",                     // the game folder's own
      "real/sub/f.bin", "real/sub",
  };
  FolderCursor cursor(*root_);
  for (const char* rel : paths) {
    SCOPED_TRACE(rel);
    auto want = root_->Stat(rel);
    auto got = cursor.Stat(rel);
    ASSERT_EQ(static_cast<bool>(got), static_cast<bool>(want));
    if (!want) {
      EXPECT_EQ(got.error().message(), want.error().message());
      EXPECT_EQ(got.error().Is(ErrNotExist), want.error().Is(ErrNotExist));
      EXPECT_EQ(got.error().Is(ErrNotFolder), want.error().Is(ErrNotFolder));
      continue;
    }
    EXPECT_EQ(got->kind, want->kind);
    EXPECT_EQ(got->file.size, want->file.size);
    EXPECT_EQ(got->file.modNanos, want->file.modNanos);
  }
}

TEST_F(GameRootTest, FoldersReplaceWhatStandsInTheirWayWhenAllowed) {
  struct Case {
    std::string relDir;
    std::string blocker;  // the element that is no folder
  };
  const Case cases[] = {{"data/sub", "data"}, {"a/b/c", "a"}, {"pipe/p", "pipe"}, {"zero", "zero"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.relDir);
    // Not allowed (protected, or no rule given): the thing stays.
    auto kind = fs::symlink_status(game_ + "/" + c.blocker).type();
    for (const MayReplace& rule : {MayReplace(), MayReplace([&](const std::string& rel) { return rel != c.blocker; })}) {
      auto st = root_->MakeFolders(c.relDir, rule);
      ASSERT_FALSE(st);
      EXPECT_TRUE(st.error().Is(ErrNotFolder)) << st.error().message();
      EXPECT_EQ(st.error().message(), "mkdir " + game_ + "/" + c.blocker + ": not a directory");
      auto folder = root_->MakeFolder(c.relDir, rule);
      ASSERT_FALSE(folder);
      EXPECT_EQ(folder.error().message(), st.error().message());
      EXPECT_EQ(fs::symlink_status(game_ + "/" + c.blocker).type(), kind);
    }
    // Made once by MakeFolders, once by MakeFolder (whose root writes there).
    const bool asRoot = &c - cases >= 2;
    if (asRoot) {
      auto folder = root_->MakeFolder(c.relDir, kAll);
      ASSERT_TRUE(folder) << folder.error().message();
      EXPECT_EQ(folder->Full("f"), game_ + "/" + c.relDir + "/f");
      auto t = folder->CreateTemp("", ".patch-*.tmp");
      ASSERT_TRUE(t) << t.error().message();
      ASSERT_TRUE(t->Write("in the new folder"));
      ASSERT_TRUE(t->Commit("f"));
      EXPECT_EQ(ReadFile(game_ + "/" + c.relDir + "/f"), "in the new folder");
    } else {
      ASSERT_TRUE(root_->MakeFolders(c.relDir, kAll));
    }
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(game_ + "/" + c.relDir)));
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(game_ + "/" + c.blocker)));
    EXPECT_EQ(fs::status(game_ + "/" + c.blocker).permissions(), fs::perms(0755));
    ASSERT_TRUE(root_->MakeFolders(c.relDir, kAll));  // already there
    ASSERT_TRUE(root_->MakeFolder(c.relDir, kAll));
  }
  // The game folder itself: its own root.
  auto top = root_->MakeFolder("", kAll);
  ASSERT_TRUE(top);
  EXPECT_EQ(top->Full("x"), root_->Full("x"));
}

TEST_F(GameRootTest, TemporaryFilesLandInTheGameFolderOnly) {
  // In a folder reached through a link: refused.
  auto blocked = root_->CreateTemp("data", ".patch-*.tmp");
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().Is(ErrNotFolder));

  // Over a link at the file's path: the link itself is replaced.
  {
    auto t = root_->CreateTemp("", ".patch-*.tmp");
    ASSERT_TRUE(t) << t.error().message();
    EXPECT_TRUE(t->path().starts_with(game_ + "/.patch-")) << t->path();
    EXPECT_TRUE(t->path().ends_with(".tmp"));
    t->SetBuffer(4);
    ASSERT_TRUE(t->Write("new "));
    ASSERT_TRUE(t->Write("content"));
    ASSERT_TRUE(t->Commit("file.bin"));
  }
  EXPECT_FALSE(fs::is_symlink(game_ + "/file.bin"));
  EXPECT_EQ(ReadFile(game_ + "/file.bin"), "new content");

  // Over an empty folder and a FIFO; into a nested folder.
  fs::create_directory(game_ + "/empty");
  ASSERT_TRUE(root_->MakeFolders("n/m", kAll));
  for (std::string rel : {"empty", "pipe", "n/m/f"}) {
    std::string dir = rel.find('/') == std::string::npos ? "" : rel.substr(0, rel.rfind('/'));
    auto t = root_->CreateTemp(dir, ".patch-*.tmp");
    ASSERT_TRUE(t) << t.error().message();
    ASSERT_TRUE(t->Write(rel));
    ASSERT_TRUE(t->Commit(rel)) << rel;
    EXPECT_EQ(ReadFile(game_ + "/" + rel), rel);
  }

  // A target in another folder is refused; a temporary file that is not
  // committed is removed.
  {
    auto t = root_->CreateTemp("n", ".patch-*.tmp");
    ASSERT_TRUE(t);
    EXPECT_FALSE(t->Commit("n/m/other"));
    EXPECT_FALSE(t->Commit("other"));
  }
  for (auto& [rel, content] : Tree(game_)) EXPECT_EQ(rel.find(".patch-"), std::string::npos) << rel;
}

TEST_F(GameRootTest, RenamesStayInsideAndReplaceLinksThemselves) {
  fs::create_directories(game_ + "/.dl-1/files/data/sub");
  WriteFile(game_ + "/.dl-1/files/file.bin", "staged file");
  WriteFile(game_ + "/.dl-1/files/data/sub/x.bin", "staged deep");

  // A link where a folder is needed stays when it may not be replaced.
  auto refused = root_->Rename(".dl-1/files/data/sub/x.bin", "data/sub/x.bin", MayReplace());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(ErrNotFolder)) << refused.error().message();
  EXPECT_TRUE(fs::is_symlink(game_ + "/data"));

  // Allowed: the link gives way to a real folder; a link at the file's own
  // path is replaced itself.
  ASSERT_TRUE(root_->Rename(".dl-1/files/data/sub/x.bin", "data/sub/x.bin", kAll));
  EXPECT_FALSE(fs::is_symlink(game_ + "/data"));
  EXPECT_EQ(ReadFile(game_ + "/data/sub/x.bin"), "staged deep");
  ASSERT_TRUE(root_->Rename(".dl-1/files/file.bin", "file.bin", kAll));
  EXPECT_FALSE(fs::is_symlink(game_ + "/file.bin"));
  EXPECT_EQ(ReadFile(game_ + "/file.bin"), "staged file");

  // A source that is gone, or reached through a link, is an error naming both paths.
  auto gone = root_->Rename(".dl-1/files/none", "none", kAll);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message().rfind("rename " + game_ + "/.dl-1/files/none " + game_ + "/none: ", 0), 0u)
      << gone.error().message();
  fs::create_directory_symlink(outside_, game_ + "/via");
  EXPECT_FALSE(root_->Rename("via/x.bin", "stolen.bin", kAll));
  EXPECT_FALSE(fs::exists(game_ + "/stolen.bin"));
}

TEST(GameRoot, TheFolderItselfMayBeALinkAndMayBeCreated) {
  TempDir tmp;
  fs::create_directories(tmp / "real");
  fs::create_directory_symlink(tmp / "real", tmp / "game");
  auto root = GameRoot::Open(tmp / "game");
  ASSERT_TRUE(root) << root.error().message();
  ASSERT_TRUE(root->MakeFolders("x", kAll));
  EXPECT_TRUE(fs::is_directory(tmp / "real/x"));
  EXPECT_EQ(root->Full("x/y"), tmp / "game/x/y");

  auto missing = GameRoot::Open(tmp / "new/game");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrNotExist));
  auto created = GameRoot::Open(tmp / "new/game", true);
  ASSERT_TRUE(created) << created.error().message();
  EXPECT_TRUE(fs::is_directory(tmp / "new/game"));
}

}  // namespace
}  // namespace orvane::platform
