/*
 * Tests the file helpers on real temporary folders. It covers the permission bits an atomic write
 * leaves, with and without a umask. It checks that temporary names follow the pattern and that a
 * temporary file is removed on every way out. It checks that a failed rename or an unwritable
 * folder leaves no debris and gives the expected error. It also covers MkdirAll and ReadFile,
 * including a file in the way.
 */
#include "core/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "testutil/testutil.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

// Counts directory entries whose name starts with prefix; a count of zero means no temporary file
// was left behind.
int countMatching(const std::string& dir, std::string_view prefix) {
  int n = 0;
  for (auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().starts_with(prefix)) ++n;
  return n;
}

TEST(File, AtomicWriteReplacesAndCleansUp) {
  // The permission bits: those asked for, or without any those of a new file
  // under the umask.
  const mode_t oldMask = umask(027);
  struct Case {
    std::optional<fs::perms> perms;
    unsigned want;
  } cases[] = {
      {std::nullopt, 0640},
      {kFilePerms, 0644},
      {fs::perms(0600), 0600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    testutil::TempDir d;
    std::string target = d / "launcher.json";
    testutil::WriteFile(target, "old");
    ASSERT_TRUE(WriteFileAtomic(target, "new content\n", "launcher.json.*.tmp", c.perms));
    EXPECT_EQ(testutil::ReadFile(target), "new content\n");
    EXPECT_EQ(countMatching(d.path(), "launcher.json."), 0);
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.want);
  }
  // The umask is restored before the default case, so 0644 comes from kFilePerms.
  umask(oldMask);
  // The default is rw-r--r--.
  testutil::TempDir d;
  ASSERT_TRUE(WriteFileAtomic(d / "f", "x", "f.*.tmp"));
  struct stat st;
  ASSERT_EQ(stat((d / "f").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(File, TempNamesFollowPattern) {
  testutil::TempDir d;
  auto t = TempFile::Create(d.path(), ".filecache-*.tmp");
  ASSERT_TRUE(t);
  std::string name = fs::path(t->path()).filename().string();
  EXPECT_TRUE(name.starts_with(".filecache-")) << name;
  EXPECT_TRUE(name.ends_with(".tmp")) << name;
  // ".filecache-" is 11 bytes and ".tmp" is 4, so the digits are the middle size - 15 bytes.
  std::string mid = name.substr(11, name.size() - 15);
  EXPECT_FALSE(mid.empty());
  EXPECT_EQ(mid.find_first_not_of("0123456789"), std::string::npos);
  std::string path = t->path();
  { TempFile moved = std::move(*t); }
  EXPECT_FALSE(fs::exists(path));  // removed on the way out
}

TEST(File, FailedRenameLeavesTargetAndNoTemp) {
  testutil::TempDir d;
  std::string target = d / "dir-in-the-way";
  // A non-empty folder at the target path makes the rename fail after the temporary file was
  // written.
  fs::create_directories(target + "/child");
  auto st = WriteFileAtomic(target, "x", "t-*.tmp");
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message().find("rename"), std::string::npos);
  EXPECT_TRUE(fs::is_directory(target));
  EXPECT_EQ(countMatching(d.path(), "t-"), 0);
}

TEST(File, UnwritableFolderGivesClearError) {
  if (geteuid() == 0) GTEST_SKIP() << "root ignores permission bits";
  testutil::TempDir d;
  fs::create_directories(d / "ro");
  fs::permissions(d / "ro", fs::perms(0555));
  // Create cannot open a file in a 0555 folder; the EACCES code maps to ErrPermission through
  // PathError.
  auto st = WriteFileAtomic(d / "ro/f", "x", "f.*.tmp");
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(ErrPermission)) << st.error().message();
}

TEST(File, MkdirAllAndRead) {
  testutil::TempDir d;
  ASSERT_TRUE(MkdirAll(d / "a/b/c"));
  ASSERT_TRUE(MkdirAll(d / "a/b/c"));  // existing is fine
  testutil::WriteFile(d / "a/file", "x");
  // The recursion reaches a/file, create_directory fails with EEXIST on a non-folder, and MkdirAll
  // reports ENOTDIR, whose text is "not a directory".
  auto inTheWay = MkdirAll(d / "a/file/sub");
  ASSERT_FALSE(inTheWay);
  EXPECT_NE(inTheWay.error().message().find("not a directory"), std::string::npos)
      << inTheWay.error().message();
  auto missing = ReadFile(d / "nope");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrNotExist));
  EXPECT_EQ(*ReadFile(d / "a/file"), "x");
}

}  // namespace
}  // namespace orvane
