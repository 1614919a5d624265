/*
 * Tests for Extract and safeRel: archives come from the system tar and zstd commands, from
 * libarchive's pax writer (makeTar), or from hand-built ustar and pax sparse blocks (tarHeader,
 * paxRecord, sparseTar). Each is compressed with the zstd command (zstdOf) and fed to Extract
 * through memReader in small pieces. Results are checked through the tree of the target folder as
 * filesUnder lists it, the callback's names and the returned error. The tests need tar and zstd on
 * the path, since sh and zstdOf run them through std::system.
 */
#include "archive/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <cstdio>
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
  // The position sits behind a shared pointer so every copy of the returned std::function advances
  // the same cursor; data is captured by reference and must outlive every call.
  auto pos = std::make_shared<size_t>(0);
  return [&data, pos](std::span<char> buf) -> Result<size_t> {
    // At most 70000 bytes per call, so one buffer of the decoder's input takes several reads; once
    // pos reaches the end, n is 0, which Extract reads as the end of the stream.
    size_t n = std::min({buf.size(), data.size() - *pos, size_t{70000}});
    std::memcpy(buf.data(), data.data() + *pos, n);
    *pos += n;
    return n;
  };
}

// ASSERT inside this void helper ends only the helper, recording a fatal failure with the command
// text.
void sh(const std::string& cmd) { ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd; }

std::vector<std::string> filesUnder(const std::string& dir) {
  std::vector<std::string> out;
  for (auto& e : fs::recursive_directory_iterator(dir)) {
    // Folders get a trailing "/" so an empty folder or a created parent is visible; temporary
    // ".unpack-" files would show up here too.
    out.push_back(fs::relative(e.path(), dir).string() + (e.is_directory() ? "/" : ""));
  }
  // Sorted so the comparison does not depend on the directory iteration order.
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
  // Set only for symbolic links; regular entries leave it empty.
  std::string link;
};
std::string makeTar(const std::vector<TarEntry>& entries) {
  size_t cap = 1 << 20;
  // Room for every content plus 4096 bytes of header and padding per entry, over a 1 MiB base: two
  // entries of 5 and 7 bytes give 1048576 + 4101 + 4103.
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
    // Non-regular entries are written with size 0 and no data.
    archive_entry_set_size(e, t.type == AE_IFREG ? static_cast<la_int64_t>(t.content.size()) : 0);
    archive_write_header(a, e);
    if (t.type == AE_IFREG) archive_write_data(a, t.content.data(), t.content.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
  return std::string(buf.data(), used);
}

// Every regular file of the entries, at its size.
Expected listed(const std::vector<TarEntry>& entries) {
  Expected out;
  for (const auto& t : entries) {
    // Names go in as written, unsafe ones included, so a test can show that being listed does not
    // make a name acceptable.
    if (t.type == AE_IFREG) out[t.name] = static_cast<int64_t>(t.content.size());
  }
  return out;
}

std::string zstdOf(const TempDir& tmp, const std::string& tar, const std::string& flags = "") {
  testutil::WriteFile(tmp / "in.tar", tar);
  // The file names in tmp are fixed, so each call overwrites the previous call's input and output.
  std::string cmd = "cat '" + (tmp / "in.tar") + "' | zstd -q -c " + flags + " > '" + (tmp / "out.zst") + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  return testutil::ReadFile(tmp / "out.zst");
}

TEST(Extract, UnpacksRegularFilesFromGnuTarWithZstd) {
  TempDir src, tmp, dst;
  // The name is 260 characters, longer than the 100 of a ustar name field, so the posix format
  // must carry it in a pax record.
  std::string longName = "deep/" + std::string(120, 'n') + "/" + std::string(130, 'f') + ".bin";
  std::mt19937 rng(1);
  // 3 MiB of random bytes, more than Source's 1 MiB output buffer, so the file arrives in several
  // data blocks.
  std::string big(3 << 20, 0);
  for (auto& c : big) c = static_cast<char>(rng());
  testutil::WriteFile(src / "Client.exe", "exe");
  testutil::WriteFile(src / "data/a.txt", "alpha");
  testutil::WriteFile(src / "data/empty", "");
  testutil::WriteFile(src / "data/big.bin", big);
  testutil::WriteFile(src / longName, "long");
  fs::create_directories(src / "emptydir");
  fs::create_symlink("a.txt", src / "data/link");
  // Archiving "." names entries "./Client.exe" and so on; safeRel cleans them to the listed names.
  sh("tar --format=posix -C '" + src.path() + "' -cf - . | zstd -q -c > '" + (tmp / "a.tar.zst") + "'");
  std::string archive = testutil::ReadFile(tmp / "a.tar.zst");
  Expected files = {{"Client.exe", 3}, {"data/a.txt", 5}, {"data/empty", 0},
                    {"data/big.bin", static_cast<int64_t>(big.size())}, {longName, 4},
                    // Listed, but not a regular file in the archive.
                    {"data/link", 0}, {"emptydir", 0}};

  std::vector<std::string> seen;
  // Names arrive in archive order, which follows tar's directory walk, hence the sort before
  // comparing.
  auto st = Extract(Context(), memReader(archive), dst.path(), files, [&](const std::string& rel) { seen.push_back(rel); });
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
  // The second run overwrites the changed file through a new temporary file and its commit onto
  // the same target.
  ASSERT_TRUE(Extract(Context(), memReader(archive), dst.path(), files));
  EXPECT_EQ(testutil::ReadFile(dst / "data/a.txt"), "alpha");
}

TEST(Extract, OnlyListedFilesOfTheListedSizeOnce) {
  TempDir tmp, dst;
  // Traced through Extract: d3d9.dll is unlisted; longer.bin (6 bytes) and shorter.bin (2) differ
  // from 5; "./data/ok.bin" cleans to a listed name of size 2; the second Client.exe has the right
  // size but is already taken; DATA/OK.BIN misses the case-sensitive map lookup.
  std::string z = zstdOf(tmp, makeTar({{"Client.exe", AE_IFREG, "exe"},
                                       {"d3d9.dll", AE_IFREG, "planted"},        // not listed
                                       {"data/longer.bin", AE_IFREG, "123456"},  // listed with 5 bytes
                                       {"data/shorter.bin", AE_IFREG, "12"},     // listed with 5 bytes
                                       {"./data/ok.bin", AE_IFREG, "ok"},        // cleaned, then listed
                                       {"Client.exe", AE_IFREG, "EVL"},          // a second time
                                       {"DATA/OK.BIN", AE_IFREG, "OK"},          // letter case differs
                                       {"data/empty", AE_IFREG, ""}}));
  Expected files = {{"Client.exe", 3}, {"data/longer.bin", 5}, {"data/shorter.bin", 5}, {"data/ok.bin", 2},
                    {"data/empty", 0}, {"data/missing.bin", 9}};
  std::vector<std::string> seen;
  auto st = Extract(Context(), memReader(z), dst.path(), files, [&](const std::string& rel) { seen.push_back(rel); });
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(seen, (std::vector<std::string>{"Client.exe", "data/ok.bin", "data/empty"}));
  EXPECT_EQ(filesUnder(dst.path()), (std::vector<std::string>{"Client.exe", "data/", "data/empty", "data/ok.bin"}));
  EXPECT_EQ(testutil::ReadFile(dst / "Client.exe"), "exe");
  EXPECT_EQ(testutil::ReadFile(dst / "data/ok.bin"), "ok");
}

// A ustar header block; size and the other numbers in octal.
std::string tarHeader(const std::string& name, int64_t size, char type) {
  // Field offsets follow the ustar layout: name 0, mode 100, uid 108, gid 116, size 124, mtime
  // 136, checksum 148, type 156, magic 257, version 263.
  std::string h(512, '\0');
  auto put = [&](size_t off, size_t len, std::string_view v) { std::memcpy(&h[off], v.data(), std::min(len, v.size())); };
  auto octal = [&](size_t off, size_t len, int64_t v) {
    char buf[32];
    // len - 1 zero-padded octal digits, leaving the field's last byte NUL: size 5 in the 12-byte
    // field becomes "00000000005".
    std::snprintf(buf, sizeof buf, "%0*llo", static_cast<int>(len - 1), static_cast<unsigned long long>(v));
    put(off, len - 1, buf);
  };
  put(0, 100, name);
  octal(100, 8, 0644);
  octal(108, 8, 0);
  octal(116, 8, 0);
  octal(124, 12, size);
  octal(136, 12, 0);
  h[156] = type;
  put(257, 6, std::string_view("ustar\0", 6));
  put(263, 2, "00");
  // The checksum is summed with its own field as eight spaces, then written as six octal digits
  // and a NUL, the eighth byte staying a space.
  std::memset(&h[148], ' ', 8);
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  char buf[8];
  std::snprintf(buf, sizeof buf, "%06o", sum);
  std::memcpy(&h[148], buf, 7);
  return h;
}
std::string padded(std::string s) {
  // Rounds up to whole 512-byte blocks: 700 bytes become 1024, 0 stays 0.
  s.resize((s.size() + 511) / 512 * 512, '\0');
  return s;
}
// One pax record "<len> key=value\n", len counting the whole record.
std::string paxRecord(const std::string& key, const std::string& value) {
  std::string body = " " + key + "=" + value + "\n";
  size_t len = body.size() + 1;
  while (std::to_string(len).size() + body.size() != len) len++;
  return std::to_string(len) + body;
}
// A pax 1.0 sparse entry made by hand: realsize as announced, the map's
// regions (offset, bytes of 'x') as given, whatever they claim.
std::string sparseTar(const std::string& name, int64_t realsize, const std::vector<std::pair<int64_t, int64_t>>& map) {
  // The pax header carries the real name and size; the member itself, under the GNUSparseFile.0
  // name, holds the map as decimal lines padded to a block, then the regions' bytes.
  std::string pax = paxRecord("GNU.sparse.major", "1") + paxRecord("GNU.sparse.minor", "0") +
                    paxRecord("GNU.sparse.name", name) + paxRecord("GNU.sparse.realsize", std::to_string(realsize));
  std::string mapText = std::to_string(map.size()) + "\n";
  std::string data;
  for (auto [off, n] : map) {
    mapText += std::to_string(off) + "\n" + std::to_string(n) + "\n";
    data += std::string(static_cast<size_t>(n), 'x');
  }
  // For the map {(0, 4), (4000, 4)}: the text "2\n0\n4\n4000\n4\n" is padded to 512 bytes,
  // followed by 8 bytes of 'x'.
  std::string content = padded(mapText) + data;
  // The final 1024 zero bytes are the two empty blocks that end a tar archive.
  return tarHeader("PaxHeaders/" + name, static_cast<int64_t>(pax.size()), 'x') + padded(pax) +
         tarHeader("GNUSparseFile.0/" + name, static_cast<int64_t>(content.size()), '0') + padded(content) +
         std::string(1024, '\0');
}

TEST(Extract, SparseEntriesAreBoundedByTheListedSize) {
  TempDir tmp;
  // Made by GNU tar from files with holes (a few bytes of data each): a
  // 2 GiB file in an archive of a few hundred bytes.
  testutil::WriteFile(tmp / "src/huge.bin", "abc");
  // 2 GiB announced, but holes are stored only as map entries, so the archive stays tiny (checked
  // below).
  fs::resize_file(tmp / "src/huge.bin", int64_t{2} << 30);
  testutil::WriteFile(tmp / "src/trailing.bin", "head");
  // trailing.bin is 1.5 MiB, so its final hole takes two zero pushes, 1 MiB and then 0.5 MiB;
  // inner.bin is 2.5 MiB with "body" at 1 MiB.
  constexpr int64_t kTrailing = 3 << 19, kInner = 5 << 19;
  fs::resize_file(tmp / "src/trailing.bin", kTrailing);  // ends in a hole, longer than the 1 MiB of zeros at once
  testutil::WriteFile(tmp / "src/inner.bin", "");
  fs::resize_file(tmp / "src/inner.bin", kInner);
  {
    std::FILE* f = std::fopen((tmp / "src/inner.bin").c_str(), "r+b");  // a hole, data, a hole
    ASSERT_TRUE(f);
    std::fseek(f, 1 << 20, SEEK_SET);
    std::fwrite("body", 1, 4, f);
    std::fclose(f);
  }
  const std::string wantTrailing = testutil::ReadFile(tmp / "src/trailing.bin");
  const std::string wantInner = testutil::ReadFile(tmp / "src/inner.bin");
  // GNU's own sparse headers and the three pax sparse versions, each decoded by libarchive into
  // offset-tagged data blocks.
  for (std::string format : {"--format=gnu", "--format=posix --sparse-version=0.0", "--format=posix --sparse-version=0.1",
                             "--format=posix --sparse-version=1.0"}) {
    SCOPED_TRACE(format);
    std::string z = tmp / "s.tar.zst";
    sh("tar --sparse " + format + " -C '" + (tmp / "src") + "' -cf - huge.bin trailing.bin inner.bin | zstd -q -c > '" +
       z + "'");
    std::string archive = testutil::ReadFile(z);
    ASSERT_LT(archive.size(), 2000u);
    // Listed with a small size, or not at all: the huge entry is not written;
    // listed with their true sizes, the others are, zeros included.
    for (Expected files : {Expected{{"huge.bin", 3}, {"trailing.bin", kTrailing}, {"inner.bin", kInner}},
                           Expected{{"trailing.bin", kTrailing}, {"inner.bin", kInner}}}) {
      TempDir dst;
      auto st = Extract(Context(), memReader(archive), dst.path(), files);
      ASSERT_TRUE(st) << st.error().message();
      EXPECT_EQ(filesUnder(dst.path()), (std::vector<std::string>{"inner.bin", "trailing.bin"}));
      EXPECT_TRUE(testutil::ReadFile(dst / "trailing.bin") == wantTrailing);
      EXPECT_TRUE(testutil::ReadFile(dst / "inner.bin") == wantInner);
    }
  }

  // Made by hand: a map that points past the size its header announces.
  struct Case {
    const char* name;
    int64_t realsize;
    std::vector<std::pair<int64_t, int64_t>> map;
    bool written;
  } cases[] = {
      {"within", 4096, {{0, 4}, {4000, 4}}, true},
      {"region past the end", 16, {{0, 4}, {int64_t{1} << 30, 4}}, false},
      {"region across the end", 16, {{12, 8}}, false},
      {"regions out of order", 4096, {{4000, 4}, {0, 4}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dst;
    std::string z = zstdOf(tmp, sparseTar("s.bin", c.realsize, c.map));
    auto st = Extract(Context(), memReader(z), dst.path(), {{"s.bin", c.realsize}});
    // libarchive may refuse such a map itself; either way nothing beyond the size is written.
    std::error_code ec;
    if (c.written) {
      ASSERT_TRUE(st) << st.error().message();
      std::string want(static_cast<size_t>(c.realsize), '\0');
      for (auto [off, n] : c.map) want.replace(static_cast<size_t>(off), static_cast<size_t>(n), std::string(n, 'x'));
      EXPECT_EQ(testutil::ReadFile(dst / "s.bin"), want);
    } else {
      // An empty listing also shows that the dropped file's temporary file was removed.
      EXPECT_FALSE(fs::exists(dst / "s.bin")) << (st ? "ok" : st.error().message());
      EXPECT_EQ(filesUnder(dst.path()), std::vector<std::string>{});
    }
  }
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
    // The target is a subfolder, so an entry escaping it would land in outer, which is listed
    // afterwards.
    std::string dst = outer / "game";
    fs::create_directories(dst);
    std::vector<TarEntry> entries = {{"first.txt", AE_IFREG, "1"}, {c.name, AE_IFREG, "evil"},
                                     {"after.txt", AE_IFREG, "2"}};
    std::string z = zstdOf(tmp, makeTar(entries));
    // Listed or not, an unsafe name stops the unpacking.
    auto st = Extract(Context(), memReader(z), dst, listed(entries));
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
  // Cleaning "a/.." leaves ".", which counts as leaving the root.
  EXPECT_EQ(safeRel("a/..").error().message(), "archive path escapes root: \"a/..\"");
}

TEST(Extract, SkipsEverythingButRegularFiles) {
  TempDir tmp, dst;
  std::string z = zstdOf(tmp, makeTar({{"dir", AE_IFDIR, ""},
                                       {"dir/link", AE_IFLNK, "", "../../outside"},
                                       {"dir/file", AE_IFREG, "content"},
                                       {"fifo", AE_IFIFO, ""}}));
  // Even when the manifest lists their names.
  Expected files = {{"dir", 0}, {"dir/link", 0}, {"dir/file", 7}, {"fifo", 0}};
  ASSERT_TRUE(Extract(Context(), memReader(z), dst.path(), files));
  // "dir/" exists only as the parent created for dir/file, not from the directory entry.
  EXPECT_EQ(filesUnder(dst.path()), (std::vector<std::string>{"dir/", "dir/file"}));
}

TEST(Extract, DamagedStreamsAreErrors) {
  TempDir tmp, dst;
  std::mt19937 rng(3);
  std::string content(1 << 20, 0);
  for (auto& c : content) c = static_cast<char>(rng());
  std::vector<TarEntry> entries = {{"a.bin", AE_IFREG, content}, {"b.bin", AE_IFREG, content}};
  std::string tar = makeTar(entries);
  std::string z = zstdOf(tmp, tar);
  std::string flipped = z;
  // 64 bytes in the middle are flipped with XOR 0x33 to damage the compressed data.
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
    auto st = Extract(Context(), memReader(c.data), dst.path(), listed(entries));
    EXPECT_FALSE(st);
  }
  // At the limit itself it unpacks.
  std::string atLimit = zstdOf(tmp, tar, "--zstd=wlog=27");
  auto ok = Extract(Context(), memReader(atLimit), dst.path(), listed(entries));
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(testutil::ReadFile(dst / "b.bin"), content);
  // dst is shared with the failed runs above, so this also shows that none of them left a
  // temporary file behind.
  for (const auto& f : filesUnder(dst.path())) EXPECT_EQ(f.find(".unpack-"), std::string::npos) << f;
}

TEST(Extract, ReaderErrorsAndCancellationAreReturned) {
  TempDir tmp, dst;
  std::string z = zstdOf(tmp, makeTar({{"a", AE_IFREG, "x"}}));
  Error boom = Error::New("network gone");
  // Source::Read keeps the reader's error, so Extract returns it rather than libarchive's message
  // and Is finds boom.
  auto st = Extract(Context(), [&](std::span<char>) -> Result<size_t> { return Fail(boom); }, dst.path(), {{"a", 1}});
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(boom));

  CancelContext cc = WithCancel(Context());
  // Cancelled before the call: Extract's first loop check returns the context error before any
  // header is read, so nothing is written.
  cc.Cancel();
  st = Extract(cc, memReader(z), dst.path(), {{"a", 1}});
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(ErrCanceled));
  EXPECT_FALSE(fs::exists(dst / "a"));
}

}  // namespace
}  // namespace orvane::archive
