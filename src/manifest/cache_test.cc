/*
 * Tests the file-hash cache and the digest function beside it. LoadCache reads
 * reslauncher/filecache.txt under a game folder: a header line, then one record a line as digest,
 * size, modification time and path, separated by tabs. A bad line is skipped, but a wrong header
 * or an over-long line leaves the cache empty. Note, Forget and valid change or query records;
 * Note and Save refuse to go through links. Save writes only a dirty cache, through a temporary
 * file that is renamed into place.
 */
#include "manifest/cache.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <thread>
#include <tuple>

#include "core/context.h"
#include "core/file.h"
#include "testutil/testutil.h"

namespace orvane::manifest {
namespace {

namespace fs = std::filesystem;
using Records = std::unordered_map<std::string, cacheEntry>;

// The place of the cache file that LoadCache and Save use for a game folder in these tests.
std::string cachePath(const testutil::TempDir& dir) { return dir / "reslauncher/filecache.txt"; }

// Names of the temporary files a save may leave in folder, so tests can check that none stay
// behind; a missing folder gives an empty list, since the error_code overload does not throw.
std::vector<std::string> tempFiles(const std::string& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    std::string name = e.path().filename().string();
    // rfind from position 0 can match only at 0, so this is a starts-with test.
    if (name.rfind(".filecache-", 0) == 0) out.push_back(name);
  }
  return out;
}

// A bad record drops only its own line, but a wrong header or one line over 1 MiB empties the
// whole cache. Numbers must be plain decimal integers in int64 range: a size of
// 9223372036854775808, one above INT64_MAX, skips its line, while the time INT64_MIN loads.
TEST(LoadCache, Table) {
  const std::string h = "orvane-filecache 1\n";
  // With its prefix, a record holding this path is longer than 1 MiB.
  const std::string longPath(1024 * 1024, 'p');
  struct Case {
    const char* name;
    std::string text;
    Records want;
  } cases[] = {
      {"two records", h + "aa\t5\t100\ta/b.bin\nBB\t0\t-7\tc\n",
       {{"a/b.bin", {"aa", 5, 100}}, {"c", {"BB", 0, -7}}}},
      {"CRLF line ends", "orvane-filecache 1\r\naa\t5\t100\ta b.bin\r\n", {{"a b.bin", {"aa", 5, 100}}}},
      {"last line without line feed", h + "aa\t1\t2\tx", {{"x", {"aa", 1, 2}}}},
      {"path is the rest after the third tab", h + "aa\t1\t2\tx\ty\tz\n", {{"x\ty\tz", {"aa", 1, 2}}}},
      {"later record replaces earlier", h + "aa\t1\t2\tx\nbb\t3\t4\tx\n", {{"x", {"bb", 3, 4}}}},
      {"three fields skipped, others load", h + "aa\t1\t2\nbb\t3\t4\ty\n", {{"y", {"bb", 3, 4}}}},
      {"size not a number skipped", h + "aa\tbig\t2\tx\naa\t1.5\t2\tx\naa\t\t2\tx\nbb\t3\t4\ty\n",
       {{"y", {"bb", 3, 4}}}},
      {"time not a number skipped", h + "aa\t1\t2e3\tx\naa\t1\t 2\tx\nbb\t3\t4\ty\n", {{"y", {"bb", 3, 4}}}},
      {"signs and int64 limits", h + "aa\t+1\t-9223372036854775808\tx\nbb\t9223372036854775808\t1\ty\n",
       {{"x", {"aa", 1, INT64_MIN}}}},
      {"empty lines ignored", h + "\n\naa\t1\t2\tx\n", {{"x", {"aa", 1, 2}}}},
      {"empty path allowed", h + "aa\t1\t2\t\n", {{"", {"aa", 1, 2}}}},
      {"other version", "orvane-filecache 2\naa\t1\t2\tx\n", {}},
      {"header with trailing blank", "orvane-filecache 1 \naa\t1\t2\tx\n", {}},
      {"foreign text", "hello\n", {}},
      {"empty file", "", {}},
      {"header only", "orvane-filecache 1", {}},
      {"a line of 1 MiB empties everything", h + "aa\t1\t2\tx\nbb\t1\t2\t" + longPath + "\ncc\t1\t2\tz\n", {}},
      {"a long header line", std::string(2 * 1024 * 1024, 'h') + "\n", {}},
  };
  // A fresh folder for each case, so no file carries over from the case before.
  for (const auto& c : cases) {
    testutil::TempDir dir;
    testutil::WriteFile(cachePath(dir), c.text);
    auto cache = LoadCache(dir.path());
    // Even text that cannot be read gives a cache, never null; loading is not a change, so it is
    // not dirty.
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(cache->Records(), c.want) << c.name;
    EXPECT_FALSE(cache->Dirty()) << c.name;
  }
}

TEST(LoadCache, LineJustBelowTheLimitLoads) {
  // The longest line that fits: 1 MiB minus one byte before its line feed.
  testutil::TempDir dir;
  const std::string prefix = "aa\t1\t2\t";
  const std::string path(1024 * 1024 - 1 - prefix.size(), 'p');
  testutil::WriteFile(cachePath(dir), "orvane-filecache 1\n" + prefix + path + "\r\nbb\t3\t4\ty\n");
  EXPECT_TRUE(LoadCache(dir.path())->Records().empty()) << "the CR counts towards the line";
  testutil::WriteFile(cachePath(dir), "orvane-filecache 1\n" + prefix + path + "\nbb\t3\t4\ty\n");
  EXPECT_EQ(LoadCache(dir.path())->Records().size(), 2u);
}

// A missing file, or a folder where the file should be, gives an empty cache rather than an error.
TEST(LoadCache, MissingOrUnreadableFile) {
  testutil::TempDir dir;
  EXPECT_TRUE(LoadCache(dir.path())->Records().empty());
  fs::create_directories(cachePath(dir));  // a folder where the file should be
  EXPECT_TRUE(LoadCache(dir.path())->Records().empty());
}

// The cache file and its folder are reached without following links: a FIFO
// there is not read (it would block), a link is not read through, and a save
// never writes through a link to a folder outside the game folder.
TEST(LoadCache, LinksAndSpecialFilesAreNotFollowed) {
  testutil::TempDir dir, outside;
  const std::string good = std::string(kCacheHeader) + "\naa\t1\t2\tx\n";
  testutil::WriteFile(outside / "filecache.txt", good);
  fs::create_directories(dir / "reslauncher");
  // Read normally, a FIFO would block until a writer came; the load must return empty instead.
  ASSERT_EQ(::mkfifo(cachePath(dir).c_str(), 0600), 0);
  EXPECT_TRUE(LoadCache(dir.path())->Records().empty());
  fs::remove(cachePath(dir));
  fs::create_symlink(outside / "filecache.txt", cachePath(dir));
  EXPECT_TRUE(LoadCache(dir.path())->Records().empty());
  fs::remove(cachePath(dir));
  fs::remove(dir / "reslauncher");
  // Here the cache's folder itself is a link, so even the file name is reached only through it.
  fs::create_directory_symlink(outside.path(), dir / "reslauncher");
  EXPECT_TRUE(LoadCache(dir.path())->Records().empty());

  // The save must fail rather than write into the linked folder: it stays dirty, the outside file
  // is unchanged, and no temporary file is left outside (one entry only).
  Cache c;
  Cache::note(&c, "y", "bb", platform::FileInfo{3, 4});
  auto st = c.Save(dir.path());
  ASSERT_FALSE(st);
  EXPECT_TRUE(c.Dirty());
  EXPECT_EQ(testutil::ReadFile(outside / "filecache.txt"), good);
  EXPECT_EQ(std::distance(fs::directory_iterator(outside.path()), fs::directory_iterator()), 1);
  // Note records only regular files reached without a link.
  testutil::WriteFile(dir / "real", "abc");
  fs::create_symlink(dir / "real", dir / "link");
  // The link, and the cache file reached through the linked reslauncher folder, are left out; only
  // the regular file is recorded.
  c.Note(dir.path(), {{"real", "cc", 3, "u", {}}, {"link", "dd", 3, "u", {}}, {"reslauncher/filecache.txt", "ee", 0, "u", {}}});
  auto rec = c.Records();
  EXPECT_TRUE(rec.count("real"));
  EXPECT_FALSE(rec.count("link"));
  EXPECT_FALSE(rec.count("reslauncher/filecache.txt"));
}

// The static helpers and free functions accept a null cache: valid is false, the changes do
// nothing, Save succeeds and creates no folder.
TEST(Cache, NullCacheDoesNothing) {
  Cache* none = nullptr;
  Entry e{"a", "aa", 1, "u", {}};
  EXPECT_FALSE(Cache::valid(none, platform::FileInfo{1, 2}, e));
  Cache::note(none, "a", "aa", platform::FileInfo{1, 2});
  Cache::forget(none, "a");
  Forget(none, "a");
  Note(none, "/nonexistent", {e});
  testutil::TempDir dir;
  EXPECT_TRUE(Save(none, dir.path()));
  EXPECT_FALSE(fs::exists(dir / "reslauncher"));
}

// valid needs the size and time to match exactly, the path to match exactly and the digest to
// match without regard to case; the record keeps the digest's case as noted.
TEST(Cache, ValidNoteForget) {
  Cache c;
  const platform::FileInfo info{10, 1234567890123456789};
  const Entry e{"a/b", "ABcd", 10, "u", {}};
  EXPECT_FALSE(Cache::valid(&c, info, e));
  Cache::note(&c, "a/b", "abCD", info);
  EXPECT_TRUE(c.Dirty());
  EXPECT_TRUE(Cache::valid(&c, info, e)) << "digests compare without letter case";
  EXPECT_FALSE(Cache::valid(&c, platform::FileInfo{11, info.modNanos}, e));
  EXPECT_FALSE(Cache::valid(&c, platform::FileInfo{10, info.modNanos + 1}, e)) << "exact to the nanosecond";
  EXPECT_FALSE(Cache::valid(&c, info, Entry{"a/b", "abce", 10, "u", {}}));
  EXPECT_FALSE(Cache::valid(&c, info, Entry{"A/b", "abcd", 10, "u", {}})) << "paths are exact";
  EXPECT_EQ(c.Records().at("a/b"), (cacheEntry{"abCD", 10, 1234567890123456789}));
}

// Forgetting a path with no record leaves the cache clean, so a later Save writes nothing.
TEST(Cache, ForgetOnlyDirtiesWhenSomethingGoes) {
  testutil::TempDir dir;
  testutil::WriteFile(cachePath(dir), "orvane-filecache 1\naa\t1\t2\tx\n");
  auto c = LoadCache(dir.path());
  c->Forget("y");
  EXPECT_FALSE(c->Dirty());
  c->Forget("x");
  EXPECT_TRUE(c->Dirty());
  EXPECT_TRUE(c->Records().empty());
}

// Note takes size and time from the file on disk, not from the entry (size 0 given, 5 recorded); a
// given path whose file is gone loses its record.
TEST(Cache, NoteRecordsInstalledFilesFromTheirStatus) {
  testutil::TempDir dir, outside;
  testutil::WriteFile(dir / "a/x.bin", "12345");
  Cache c;
  Cache::note(&c, "gone.bin", "11", platform::FileInfo{1, 1});
  c.Note(dir.path(), {Entry{"a/x.bin", "AA", 0, "u", {}}, Entry{"gone.bin", "11", 0, "u", {}}});
  auto st = platform::Stat(dir / "a/x.bin");
  ASSERT_TRUE(st);
  EXPECT_EQ(c.Records(), (Records{{"a/x.bin", {"AA", 5, st->modNanos}}}));

  // Files of a folder in a row, a folder coming back after another, files
  // missing in a folder that is there and in one that is not, a folder
  // reached through a link, and a folder that is a file.
  testutil::WriteFile(dir / "a/b/y.bin", "1");
  testutil::WriteFile(dir / "a/b/z.bin", "22");
  testutil::WriteFile(dir / "c/w.bin", "333");
  testutil::WriteFile(dir / "a/b/v.bin", "4444");
  testutil::WriteFile(dir / "top.bin", "55555");
  testutil::WriteFile(outside / "o.bin", "outside");
  testutil::WriteFile(dir / "f", "a file");
  fs::create_directory_symlink(outside.path(), dir / "lnk");
  // Records for paths that cannot be reached as regular files; after Note they must all be gone.
  for (const char* p : {"a/b/missing.bin", "nowhere/n.bin", "lnk/o.bin", "f/g.bin"}) {
    Cache::note(&c, p, "ff", platform::FileInfo{1, 1});
  }
  c.Note(dir.path(), {Entry{"a/b/y.bin", "01", 0, "u", {}}, Entry{"a/b/z.bin", "02", 0, "u", {}},
                      Entry{"a/b/missing.bin", "03", 0, "u", {}}, Entry{"c/w.bin", "04", 0, "u", {}},
                      Entry{"a/b/v.bin", "05", 0, "u", {}}, Entry{"nowhere/n.bin", "06", 0, "u", {}},
                      Entry{"lnk/o.bin", "07", 0, "u", {}}, Entry{"top.bin", "08", 0, "u", {}},
                      Entry{"f/g.bin", "09", 0, "u", {}}});
  // The record from the first Note stays, since Note changes only the paths it is given.
  Records want{{"a/x.bin", {"AA", 5, st->modNanos}}};
  // Each size is the length of the content written above.
  for (auto [path, sha, size] : {std::tuple{"a/b/y.bin", "01", 1}, {"a/b/z.bin", "02", 2}, {"c/w.bin", "04", 3},
                                 {"a/b/v.bin", "05", 4}, {"top.bin", "08", 5}}) {
    auto info = platform::Stat(dir / path);
    ASSERT_TRUE(info);
    want[path] = {sha, size, info->modNanos};
  }
  EXPECT_EQ(c.Records(), want);
}

// A tab or newline in a path, or a CR at its end, cannot survive the line format (a trailing CR
// would be read as a CRLF line end), so Save leaves those records out; a CR inside a path
// round-trips.
TEST(Cache, SaveWritesLoadableFileAndSkipsUnwritablePaths) {
  testutil::TempDir dir;
  Cache c;
  Cache::note(&c, "a/b.bin", "aa", platform::FileInfo{5, -3});
  Cache::note(&c, "with\ttab", "bb", platform::FileInfo{1, 1});
  Cache::note(&c, "with\nnewline", "cc", platform::FileInfo{1, 1});
  Cache::note(&c, "with CR at the end\r", "ee", platform::FileInfo{1, 1});
  Cache::note(&c, "CR\rinside", "ff", platform::FileInfo{2, 2});
  Cache::note(&c, "sp ace/é.bin", "dd", platform::FileInfo{0, 1700000000123456789});
  ASSERT_TRUE(c.Save(dir.path()));
  EXPECT_FALSE(c.Dirty());
  std::string text = testutil::ReadFile(cachePath(dir));
  EXPECT_EQ(text.rfind("orvane-filecache 1\n", 0), 0u);
  EXPECT_NE(text.find("aa\t5\t-3\ta/b.bin\n"), std::string::npos);
  EXPECT_NE(text.find("dd\t0\t1700000000123456789\tsp ace/é.bin\n"), std::string::npos);
  // None of the paths beginning with "with" may appear at all, not even in part.
  EXPECT_EQ(text.find("with"), std::string::npos);
  EXPECT_EQ(LoadCache(dir.path())->Records(),
            (Records{{"a/b.bin", {"aa", 5, -3}},
                     {"sp ace/é.bin", {"dd", 0, 1700000000123456789}},
                     {"CR\rinside", {"ff", 2, 2}}}));
  // After a successful save the temporary file has been renamed away.
  EXPECT_TRUE(tempFiles(dir / "reslauncher").empty());
}

// A save of a clean cache must not touch the disk; removing the file between saves shows whether
// it was written again.
TEST(Cache, SaveTwiceWritesOnce) {
  testutil::TempDir dir;
  Cache c;
  Cache::note(&c, "x", "aa", platform::FileInfo{1, 2});
  ASSERT_TRUE(c.Save(dir.path()));
  ASSERT_TRUE(fs::remove(cachePath(dir)));
  ASSERT_TRUE(c.Save(dir.path()));
  EXPECT_FALSE(fs::exists(cachePath(dir))) << "a clean cache must not touch the disk";
  // A new note makes the cache dirty again, and the next save writes both records.
  Cache::note(&c, "y", "bb", platform::FileInfo{1, 2});
  ASSERT_TRUE(c.Save(dir.path()));
  EXPECT_EQ(LoadCache(dir.path())->Records().size(), 2u);
}

// Two ways a save fails: the folder cannot be made, and the final rename fails. Each must leave
// the cache dirty so a later save tries again.
TEST(Cache, SaveFailureKeepsDirtyAndLeavesNoTemp) {
  testutil::TempDir dir;
  Cache c;
  Cache::note(&c, "x", "aa", platform::FileInfo{1, 2});
  // reslauncher is a file: the folder cannot be made.
  testutil::WriteFile(dir / "reslauncher", "not a folder");
  EXPECT_FALSE(c.Save(dir.path()));
  EXPECT_TRUE(c.Dirty());
  fs::remove(dir / "reslauncher");
  // The target is a non-empty folder: the rename fails, the temp goes.
  testutil::WriteFile(cachePath(dir) + "/inside", "x");
  // The error names the rename step, and the temporary file written before it is removed.
  auto st = c.Save(dir.path());
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message().find("rename"), std::string::npos) << st.error().message();
  EXPECT_TRUE(c.Dirty());
  EXPECT_TRUE(tempFiles(dir / "reslauncher").empty());
}

// HashFile gives the SHA-256 digest of the whole file as lower-case hexadecimal.
TEST(HashFile, Digests) {
  testutil::TempDir dir;
  struct Case {
    std::string content;
    const char* want;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // Three read blocks.
      {std::string(3 * 1024 * 1024, 'a'), "6f850bc94ae6f7de14297c01616c36d712d22864497b28a63b81d776b035e656"},
  };
  for (const auto& c : cases) {
    testutil::WriteFile(dir / "f", c.content);
    auto sum = HashFile(dir / "f");
    ASSERT_TRUE(sum) << sum.error().message();
    EXPECT_EQ(*sum, c.want) << c.content.size() << " bytes";
  }
}

// The size hint never changes the result: negative, zero, too small, exact, too large and far too
// large hints all give the digest of the same six bytes.
TEST(HashFile, SizeHintNeverChangesTheDigest) {
  testutil::TempDir dir;
  testutil::WriteFile(dir / "f", "abcdef");
  const std::string want = *HashFile(dir / "f");
  for (int64_t hint : {-1, 0, 3, 6, 7, 1 << 20}) {
    auto sum = hashFile(Context::Background(), dir / "f", hint);
    ASSERT_TRUE(sum);
    EXPECT_EQ(*sum, want) << "hint " << hint;
  }
}

// A missing file fails with ErrNotExist and a message naming the path; a folder fails with some
// other error; a context cancelled beforehand fails with ErrCanceled.
TEST(HashFile, Errors) {
  testutil::TempDir dir;
  auto missing = HashFile(dir / "nope");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrNotExist)) << missing.error().message();
  EXPECT_NE(missing.error().message().find(dir / "nope"), std::string::npos);

  fs::create_directories(dir / "folder");
  auto folder = HashFile(dir / "folder");
  ASSERT_FALSE(folder);
  EXPECT_FALSE(folder.error().Is(ErrNotExist));

  testutil::WriteFile(dir / "f", "abc");
  auto ctx = WithCancel(Context::Background());
  ctx.Cancel();
  auto cancelled = HashFile(ctx, dir / "f");
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().Is(ErrCanceled));
}

// The hasher is kept per thread: a hash that fails after reading part of a
// file leaves nothing behind for the next one.
TEST(HashFile, AFailedHashDoesNotSpoilTheNext) {
  // The writer sends part of the data, waits, cancels, then sends the rest, so the hash is
  // cancelled after reading from the pipe. A later hash of "abc" must give its usual digest, with
  // no trace of the bytes before.
  testutil::TempDir dir;
  const std::string pipe = dir / "pipe";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  auto ctx = WithCancel(Context::Background());
  // A failed ASSERT inside the lambda only returns from the writer; the join below makes sure the
  // cancel and close happened before the result is checked.
  std::jthread writer([&] {
    std::FILE* w = std::fopen(pipe.c_str(), "wb");
    ASSERT_NE(w, nullptr);
    std::fwrite("part one", 1, 8, w);
    std::fflush(w);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ctx.Cancel();
    std::fwrite("part two", 1, 8, w);
    std::fclose(w);
  });
  auto cancelled = HashFile(ctx, pipe);
  writer.join();
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().Is(ErrCanceled)) << cancelled.error().message();

  testutil::WriteFile(dir / "f", "abc");
  EXPECT_EQ(*HashFile(dir / "f"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace orvane::manifest
