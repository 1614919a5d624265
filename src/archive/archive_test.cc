#include "archive/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

#include "testutil/testutil.h"

namespace orvane::archive {
namespace {

namespace fs = std::filesystem;
using testutil::TempDir;

// A reader over bytes in memory, handing out small uneven pieces.
Reader memReader(const std::string& data) {
  auto pos = std::make_shared<size_t>(0);
  return [&data, pos](std::span<char> buf) -> Result<size_t> {
    size_t n = std::min({buf.size(), data.size() - *pos, size_t{70000}});
    std::memcpy(buf.data(), data.data() + *pos, n);
    *pos += n;
    return n;
  };
}

void sh(const std::string& cmd) { ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd; }

std::vector<std::string> filesUnder(const std::string& dir) {
  std::vector<std::string> out;
  for (auto& e : fs::recursive_directory_iterator(dir)) {
    out.push_back(fs::relative(e.path(), dir).string() + (e.is_directory() ? "/" : ""));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A tar written by libarchive (pax) with the given entries (name, type, content).
struct TarEntry {
  TarEntry(std::string n, mode_t t, std::string c, std::string l = "")
      : name(std::move(n)), type(t), content(std::move(c)), link(std::move(l)) {}
  std::string name;
  mode_t type;
  std::string content;
  std::string link;
};
std::string makeTar(const std::vector<TarEntry>& entries) {
  size_t cap = 1 << 20;
  for (const auto& t : entries) cap += t.content.size() + 4096;
  std::vector<char> buf(cap);
  size_t used = 0;
  struct archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  archive_write_open_memory(a, buf.data(), buf.size(), &used);
  for (const auto& t : entries) {
    struct archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, t.name.c_str());
    archive_entry_set_filetype(e, t.type);
    archive_entry_set_perm(e, 0644);
    if (!t.link.empty()) archive_entry_set_symlink(e, t.link.c_str());
    archive_entry_set_size(e, t.type == AE_IFREG ? static_cast<la_int64_t>(t.content.size()) : 0);
    archive_write_header(a, e);
    if (t.type == AE_IFREG) archive_write_data(a, t.content.data(), t.content.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
  return std::string(buf.data(), used);
}

std::string zstdOf(const TempDir& tmp, const std::string& tar, const std::string& flags = "") {
  testutil::WriteFile(tmp / "in.tar", tar);
  std::string cmd = "cat '" + (tmp / "in.tar") + "' | zstd -q -c " + flags + " > '" + (tmp / "out.zst") + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  return testutil::ReadFile(tmp / "out.zst");
}

TEST(Extract, UnpacksRegularFilesFromGnuTarWithZstd) {
  TempDir src, tmp, dst;
  std::string longName = "deep/" + std::string(120, 'n') + "/" + std::string(130, 'f') + ".bin";
  std::mt19937 rng(1);
  std::string big(3 << 20, 0);
  for (auto& c : big) c = static_cast<char>(rng());
  testutil::WriteFile(src / "Client.exe", "exe");
  testutil::WriteFile(src / "data/a.txt", "alpha");
  testutil::WriteFile(src / "data/empty", "");
  testutil::WriteFile(src / "data/big.bin", big);
  testutil::WriteFile(src / longName, "long");
  fs::create_directories(src / "emptydir");
  fs::create_symlink("a.txt", src / "data/link");
  sh("tar --format=posix -C '" + src.path() + "' -cf - . | zstd -q -c > '" + (tmp / "a.tar.zst") + "'");
  std::string archive = testutil::ReadFile(tmp / "a.tar.zst");

  std::vector<std::string> seen;
  auto st = Extract(Context(), memReader(archive), dst.path(), [&](const std::string& rel) { seen.push_back(rel); });
  ASSERT_TRUE(st) << st.error().message();
  std::sort(seen.begin(), seen.end());
  std::vector<std::string> want = {"Client.exe", "data/a.txt", "data/big.bin", "data/empty", longName};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(seen, want);
  EXPECT_EQ(testutil::ReadFile(dst / "data/big.bin"), big);
  EXPECT_EQ(testutil::ReadFile(dst / longName), "long");
  EXPECT_EQ(testutil::ReadFile(dst / "data/empty"), "");
  // No link, no empty folder, no temporary file.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dst / "data/link")));
  EXPECT_FALSE(fs::exists(dst / "emptydir"));
  for (const auto& f : filesUnder(dst.path())) EXPECT_EQ(f.find(".unpack-"), std::string::npos) << f;

  // Unpacking again replaces the files in place.
  testutil::WriteFile(dst / "data/a.txt", "changed");
  ASSERT_TRUE(Extract(Context(), memReader(archive), dst.path()));
  EXPECT_EQ(testutil::ReadFile(dst / "data/a.txt"), "alpha");
}

TEST(Extract, UnsafePathsStopTheUnpacking) {
  struct Case {
    std::string name;
    std::string error;
  } cases[] = {
      {"../evil.dll", "archive path escapes root: \"../evil.dll\""},
      {"a/../../evil.dll", "archive path escapes root: \"a/../../evil.dll\""},
      {"..", "archive path escapes root: \"..\""},
      {"C:/x", "unsafe archive path \"C:/x\""},
      {"a\\b", "unsafe archive path \"a\\\\b\""},
      {"/etc/x", "absolute archive path \"/etc/x\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    TempDir outer;
    std::string dst = outer / "game";
    fs::create_directories(dst);
    std::string z = zstdOf(tmp, makeTar({{"first.txt", AE_IFREG, "1"}, {c.name, AE_IFREG, "evil"},
                                         {"after.txt", AE_IFREG, "2"}}));
    auto st = Extract(Context(), memReader(z), dst);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), c.error);
    // The file before stays; nothing after it, nothing outside the folder.
    EXPECT_EQ(testutil::ReadFile(dst + "/first.txt"), "1");
    EXPECT_FALSE(fs::exists(dst + "/after.txt"));
    EXPECT_EQ(filesUnder(outer.path()), (std::vector<std::string>{"game/", "game/first.txt"}));
  }
  // Clean names that stay inside are cleaned.
  EXPECT_EQ(*safeRel("./a//b/../c"), "a/c");
  EXPECT_EQ(safeRel("").error().message(), "empty archive path");
  EXPECT_EQ(safeRel("a/..").error().message(), "archive path escapes root: \"a/..\"");
}

TEST(Extract, SkipsEverythingButRegularFiles) {
  TempDir tmp, dst;
  std::string z = zstdOf(tmp, makeTar({{"dir", AE_IFDIR, ""},
                                       {"dir/link", AE_IFLNK, "", "../../outside"},
                                       {"dir/file", AE_IFREG, "content"},
                                       {"fifo", AE_IFIFO, ""}}));
  ASSERT_TRUE(Extract(Context(), memReader(z), dst.path()));
  EXPECT_EQ(filesUnder(dst.path()), (std::vector<std::string>{"dir/", "dir/file"}));
}

TEST(Extract, DamagedStreamsAreErrors) {
  TempDir tmp, dst;
  std::mt19937 rng(3);
  std::string content(1 << 20, 0);
  for (auto& c : content) c = static_cast<char>(rng());
  std::string tar = makeTar({{"a.bin", AE_IFREG, content}, {"b.bin", AE_IFREG, content}});
  std::string z = zstdOf(tmp, tar);
  std::string flipped = z;
  for (size_t i = z.size() / 2; i < z.size() / 2 + 64; i++) flipped[i] ^= 0x33;

  struct Case {
    const char* name;
    std::string data;
  } cases[] = {
      {"truncated", z.substr(0, z.size() / 2)},
      {"truncated at the end", z.substr(0, z.size() - 3)},
      {"corrupt", flipped},
      {"not zstd", tar},
      {"window above 128 MiB", zstdOf(tmp, tar, "--zstd=wlog=28")},
      {"long mode window", zstdOf(tmp, tar, "--long=28")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto st = Extract(Context(), memReader(c.data), dst.path());
    EXPECT_FALSE(st);
  }
  // At the limit itself it unpacks.
  std::string atLimit = zstdOf(tmp, tar, "--zstd=wlog=27");
  auto ok = Extract(Context(), memReader(atLimit), dst.path());
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(testutil::ReadFile(dst / "b.bin"), content);
  for (const auto& f : filesUnder(dst.path())) EXPECT_EQ(f.find(".unpack-"), std::string::npos) << f;
}

TEST(Extract, ReaderErrorsAndCancellationAreReturned) {
  TempDir tmp, dst;
  std::string z = zstdOf(tmp, makeTar({{"a", AE_IFREG, "x"}}));
  Error boom = Error::New("network gone");
  auto st = Extract(Context(), [&](std::span<char>) -> Result<size_t> { return Fail(boom); }, dst.path());
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(boom));

  CancelContext cc = WithCancel(Context());
  cc.Cancel();
  st = Extract(cc, memReader(z), dst.path());
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(ErrCanceled));
  EXPECT_FALSE(fs::exists(dst / "a"));
}

}  // namespace
}  // namespace orvane::archive
