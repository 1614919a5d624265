// vesk-publish run for real, checked against Debian's bspatch, GNU tar and zstd.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader
#include <zstd.h>

#include <filesystem>
#include <fstream>

#include "core/sha256.h"
#include "manifest/manifest.h"
#include "publish/bsdiff_create.h"
#include "tests/common/harness.h"
#include "tests/services/publish_run.h"
#include "testutil/testutil.h"

namespace orvane::servicetest {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Every URL the publisher writes starts with this base and a slash; storeFile strips that prefix
// to find the file inside the store folder.
const std::string& kBase = kPublishBase;
constexpr auto publish = RunPublish;

// A parse failure is recorded as a test failure, and an empty Manifest is returned so the caller's
// later checks fail rather than crash on an empty optional.
manifest::Manifest readManifest(const std::string& path) {
  auto m = manifest::Parse(testutil::ReadFile(path));
  EXPECT_TRUE(m.has_value()) << path;
  return m ? *m : manifest::Manifest{};
}

// Applies a patch with Debian's bspatch and gives the result.
std::string bspatch(const testutil::TempDir& dir, const std::string& oldData, const std::string& patch) {
  testutil::WriteFile(dir / "bsp.old", oldData);
  testutil::WriteFile(dir / "bsp.patch", patch);
  // Stale output from the previous case is removed, so a bspatch that fails cannot leave an old
  // result that happens to match.
  fs::remove(dir / "bsp.new");
  auto r = servicetest::Run({"bspatch", dir / "bsp.old", dir / "bsp.new", dir / "bsp.patch"});
  EXPECT_EQ(r.status, 0) << r.err;
  return fs::exists(dir / "bsp.new") ? testutil::ReadFile(dir / "bsp.new") : std::string("<none>");
}

std::string storeFile(const std::string& store, const std::string& url) {
  EXPECT_TRUE(url.starts_with(kBase + "/")) << url;
  // For example, kBase + "/files/abc" is read from store + "/files/abc".
  return testutil::ReadFile(store + "/" + url.substr(kBase.size() + 1));
}

TEST(DeltaCreator, DebianBspatchAppliesOurPatches) {
  testutil::TempDir dir;
  std::string base = Bytes(200000, 7);
  std::string edited = base;
  // Only 300 bytes at offset 5000 change, which is what makes the small-patch check at the end
  // hold.
  edited.replace(5000, 300, std::string(300, 'x'));
  // 1000 new bytes go in front and the 10000 bytes at 150000..160000 are cut, so old data moves by
  // +1000 before the cut and -9000 after it; the length is 1000 + 150000 + 40000 + 4 = 191004.
  std::string shifted = Bytes(1000, 9) + base.substr(0, 150000) + base.substr(160000) + "tail";
  struct Case {
    const char* name;
    std::string oldData, newData;
  } cases[] = {
      {"edited", base, edited},
      {"shifted", base, shifted},
      {"unrelated", base, Bytes(50000, 11)},
      {"identical", base, base},
      {"empty old", "", "fresh content"},
      {"empty new", base, ""},
      {"both empty", "", ""},
      {"text", "hello world, hello world", "hello there world, hello world!"},
  };
  // Each case, the empty ones included, must give a patch that starts with the BSDIFF40 magic and
  // that bspatch turns back into newData exactly.
  for (const auto& c : cases) {
    auto patch = publish::CreateDelta(c.oldData, c.newData);
    ASSERT_TRUE(patch.has_value()) << c.name;
    EXPECT_TRUE(patch->starts_with("BSDIFF40")) << c.name;
    EXPECT_TRUE(bspatch(dir, c.oldData, *patch) == c.newData) << c.name;
  }
  // A small edit gives a small patch.
  EXPECT_LT(publish::CreateDelta(base, edited)->size(), 2000u);
}

// Each test gets a fresh temporary folder, and successive publishes in one test share the same
// store().
class PublishTest : public ::testing::Test {
 protected:
  // For example, src(3) is the "v3" folder inside the temporary folder.
  std::string src(int v) { return dir_ / ("v" + std::to_string(v)); }
  std::string store() { return dir_ / "store"; }

  testutil::TempDir dir_;
};

TEST_F(PublishTest, StoreLayoutManifestAndPacks) {
  testutil::WriteFile(src(1) + "/Client.exe", Bytes(30000, 1));
  testutil::WriteFile(src(1) + "/ressystem/Option.mco", Bytes(64, 2));
  testutil::WriteFile(src(1) + "/data/b.bin", "same");
  // Both paths are listed with the same hash and URL, so both entries read back the one stored
  // files/<sha> object.
  testutil::WriteFile(src(1) + "/data/a.bin", "same");  // one content, two paths
  testutil::WriteFile(dir_ / "pack/reshade/d3d9.dll", Bytes(5000, 3));
  testutil::WriteFile(dir_ / "pack/reshade/shaders/x.fx", "fx");
  // The base URL here ends in a slash, yet the URLs checked below have exactly one slash after
  // kBase.
  auto r = publish({"--src", src(1), "--out", store(), "--version", "1", "--base-url", kBase + "/",
                    "--pack", "reshade=" + (dir_ / "pack"), "--pack-name", "reshade=ReShade",
                    "--pack-description", "reshade=Post-processing effects"});
  ASSERT_EQ(r.status, 0) << r.err;

  std::string text = testutil::ReadFile(store() + "/manifest.json");
  // The current manifest and its per-version copy manifests/<N>.json have the same bytes.
  EXPECT_EQ(text, testutil::ReadFile(store() + "/manifests/1.json"));
  auto m = readManifest(store() + "/manifest.json");
  // Serialising the parsed manifest again must give the file's bytes unchanged.
  EXPECT_EQ(*m.Bytes(), text) << "the manifest is written in canonical form";
  EXPECT_EQ(m.Version, 1);
  EXPECT_FALSE(m.Archive.has_value());
  std::vector<std::string> paths;
  for (const auto& e : m.Files) {
    paths.push_back(e.Path);
    std::string content = testutil::ReadFile(src(1) + "/" + e.Path);
    EXPECT_EQ(e.SHA256, Sha256Hex(content));
    EXPECT_EQ(e.Size, static_cast<int64_t>(content.size()));
    EXPECT_EQ(e.URL, kBase + "/files/" + e.SHA256);
    EXPECT_EQ(storeFile(store(), e.URL), content);
    EXPECT_TRUE(e.Deltas.empty());
  }
  // Entries come out sorted by path: a.bin comes before b.bin although it was written after it.
  EXPECT_THAT(paths, ElementsAre("Client.exe", "data/a.bin", "data/b.bin", "ressystem/Option.mco"));
  ASSERT_EQ(m.Optional.size(), 1u);
  const auto& p = m.Optional[0];
  EXPECT_EQ(p.ID, "reshade");
  EXPECT_EQ(p.Name, "ReShade");
  EXPECT_EQ(p.Description, "Post-processing effects");
  // 5000 bytes of d3d9.dll plus 2 bytes of shaders/x.fx.
  EXPECT_EQ(p.Size, 5002);
  ASSERT_EQ(p.Files.size(), 2u);
  // The pack path is relative to the pack folder and sorts ahead of reshade/shaders/x.fx.
  EXPECT_EQ(p.Files[0].Path, "reshade/d3d9.dll");
  EXPECT_EQ(storeFile(store(), p.Files[0].URL), Bytes(5000, 3));
}

TEST_F(PublishTest, RefusesBadInput) {
  testutil::WriteFile(src(1) + "/d3d9.dll", "base");
  // This name differs from the game's d3d9.dll only in case, and the first case below expects it
  // to be refused as already published.
  testutil::WriteFile(dir_ / "pack/D3D9.dll", "pack");
  testutil::WriteFile(dir_ / "pack2/other.dll", "pack");
  // err is a substring expected on the publisher's standard error.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {"pack path taken by the game", {"--pack", "reshade=" + (dir_ / "pack")}, "already published"},
      {"upper-case pack ID", {"--pack", "ReShade=" + (dir_ / "pack2")}, "ID"},
      {"same pack twice",
       {"--pack", "a=" + (dir_ / "pack2"), "--pack", "a=" + (dir_ / "pack2")},
       "given twice"},
      {"name of an unknown pack", {"--pack-name", "nope=Nope"}, "unknown pack"},
      {"missing source", {"--src", dir_ / "missing"}, "not a folder"},
  };
  for (const auto& c : cases) {
    // Each case starts from a valid command line and adds its own arguments. In the "missing
    // source" case the second --src is the one reported, so the later value takes effect.
    std::vector<std::string> args = {"--src", src(1), "--out", store(), "--version", "1", "--base-url", kBase};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = publish(args);
    EXPECT_NE(r.status, 0) << c.name;
    EXPECT_THAT(r.err, HasSubstr(c.err)) << c.name;
    // A refused run leaves no manifest.json in the store.
    EXPECT_FALSE(fs::exists(store() + "/manifest.json")) << c.name;
  }
  // With only --src given, the exit status is exactly 2.
  EXPECT_EQ(publish({"--src", src(1)}).status, 2);
}

TEST_F(PublishTest, DeltasFromTheLastVersionsApplyWithBspatch) {
  std::string big = Bytes(300000, 5);
  // v(n) overwrites n runs of 500 bytes at offsets 40000, 80000 and so on, the i-th filled with
  // 'a'+i. v(3) therefore changes 40000, 80000 and 120000 with 'b', 'c' and 'd', and differs from
  // v(2) in one run only.
  auto v = [&](int n) {
    std::string c = big;
    for (int i = 1; i <= n; i++) c.replace(static_cast<size_t>(i) * 40000, 500, std::string(500, 'a' + i));
    return c;
  };
  // All three versions go into the same store, so version 3 can take deltas from both earlier
  // ones.
  for (int n = 1; n <= 3; n++) {
    testutil::WriteFile(src(n) + "/data/big.bin", v(n));
    testutil::WriteFile(src(n) + "/same.txt", Bytes(20000, 99));
    testutil::WriteFile(src(n) + "/tiny.txt", "version " + std::to_string(n));
    auto r = publish({"--src", src(n), "--out", store(), "--version", std::to_string(n),
                      "--base-url", kBase});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  auto m = readManifest(store() + "/manifest.json");
  EXPECT_EQ(m.Version, 3);
  for (int n = 1; n <= 3; n++) EXPECT_TRUE(fs::exists(store() + "/manifests/" + std::to_string(n) + ".json"));
  const manifest::Entry* bigEntry = nullptr;
  for (const auto& e : m.Files) {
    if (e.Path == "data/big.bin") bigEntry = &e;
    if (e.Path == "same.txt") {
      EXPECT_TRUE(e.Deltas.empty()) << "unchanged file";
    }
    if (e.Path == "tiny.txt") {
      // tiny.txt changes in each version, but its patch would be larger than the file itself.
      EXPECT_TRUE(e.Deltas.empty()) << "a patch bigger than the file is useless";
    }
  }
  ASSERT_NE(bigEntry, nullptr);
  // Newest earlier version first; both apply with Debian's bspatch.
  ASSERT_EQ(bigEntry->Deltas.size(), 2u);
  EXPECT_EQ(bigEntry->Deltas[0].From, Sha256Hex(v(2)));
  EXPECT_EQ(bigEntry->Deltas[1].From, Sha256Hex(v(1)));
  for (const auto& d : bigEntry->Deltas) {
    std::string patch = storeFile(store(), d.URL);
    EXPECT_EQ(d.Size, static_cast<int64_t>(patch.size()));
    // A delta's URL is deltas/<from hash>-<to hash>.
    EXPECT_EQ(d.URL, kBase + "/deltas/" + d.From + "-" + bigEntry->SHA256);
    // Only two source hashes are possible here: v(2) and v(1).
    std::string oldData = d.From == Sha256Hex(v(2)) ? v(2) : v(1);
    EXPECT_TRUE(bspatch(dir_, oldData, patch) == v(3));
  }

  // With a history of 1 only the previous version gives a delta.
  testutil::WriteFile(src(4) + "/data/big.bin", v(4));
  // The v4 source holds only big.bin, so the manifest has a single entry, and its one delta is
  // from v(3).
  ASSERT_EQ(publish({"--src", src(4), "--out", store(), "--version", "4", "--base-url", kBase,
                     "--delta-history", "1"}).status, 0);
  auto m4 = readManifest(store() + "/manifest.json");
  ASSERT_EQ(m4.Files.size(), 1u);
  ASSERT_EQ(m4.Files[0].Deltas.size(), 1u);
  EXPECT_EQ(m4.Files[0].Deltas[0].From, Sha256Hex(v(3)));
}

TEST_F(PublishTest, ArchiveInPartsListsAndExtractsWithGNUTar) {
  // The path is 5 + 120 + 9 = 134 bytes, longer than the 100-byte name field of a tar header, and
  // GNU tar must still list it unchanged.
  std::string longName = "data/" + std::string(120, 'n') + "/file.bin";
  testutil::WriteFile(src(1) + "/Client.exe", Bytes(700000, 1));
  testutil::WriteFile(src(1) + "/" + longName, Bytes(3000, 2));
  // This gives non-ASCII UTF-8 names for both a folder and a file.
  testutil::WriteFile(src(1) + "/données/é.txt", "unicode");
  testutil::WriteFile(src(1) + "/empty.dat", "");
  testutil::WriteFile(src(1) + "/ressystem/Option.mco", Bytes(64, 3));
  testutil::WriteFile(dir_ / "pack/extra/p.bin", "pack file");
  auto r = publish({"--src", src(1), "--out", store(), "--version", "7", "--base-url", kBase,
                    "--archive", "--archive-part-size", "100000", "--pack", "extra=" + (dir_ / "pack")});
  ASSERT_EQ(r.status, 0) << r.err;
  auto m = readManifest(store() + "/manifest.json");
  ASSERT_TRUE(m.Archive.has_value());
  const auto& a = *m.Archive;
  // A split archive has no single URL; its parts carry the URLs.
  EXPECT_TRUE(a.URL.empty());
  ASSERT_GE(a.Parts.size(), 2u);
  std::string whole;
  for (size_t i = 0; i < a.Parts.size(); i++) {
    const auto& p = a.Parts[i];
    std::string data = storeFile(store(), p.URL);
    EXPECT_EQ(p.Size, static_cast<int64_t>(data.size()));
    EXPECT_EQ(p.SHA256, Sha256Hex(data));
    if (i + 1 < a.Parts.size()) {
      // Every part except the last is exactly the part size; the last holds the remainder.
      EXPECT_EQ(p.Size, 100000);
    }
    whole += data;
  }
  // The joined parts form one zstd stream whose size and hash are the archive's.
  EXPECT_EQ(a.Size, static_cast<int64_t>(whole.size()));
  EXPECT_EQ(a.SHA256, Sha256Hex(whole));
  ZSTD_frameHeader fh;
  ASSERT_EQ(ZSTD_getFrameHeader(&fh, whole.data(), whole.size()), 0u);
  // The window is at most 2^27 bytes, zstd's default decoder limit, so plain decoders accept it
  // without a larger window setting.
  EXPECT_LE(fh.windowSize, uint64_t{1} << 27);

  testutil::WriteFile(dir_ / "all.tar.zst", whole);
  auto list = servicetest::Run({"tar", "--zstd", "-tf", dir_ / "all.tar.zst"});
  ASSERT_EQ(list.status, 0) << list.err;
  // Only files are listed, in byte order, and the pack's p.bin is not in the archive.
  EXPECT_EQ(list.out, "Client.exe\n" + longName + "\ndonnées/é.txt\nempty.dat\nressystem/Option.mco\n");
  fs::create_directories(dir_ / "x");
  auto x = servicetest::Run({"tar", "--zstd", "-xf", dir_ / "all.tar.zst", "-C", dir_ / "x"});
  ASSERT_EQ(x.status, 0) << x.err;
  // The extracted tree must equal the source byte for byte, including the empty file.
  auto diff = servicetest::Run({"diff", "-r", src(1), dir_ / "x"});
  EXPECT_EQ(diff.status, 0) << diff.out;
  // The same through the zstd tool and a pipe.
  auto piped = servicetest::Run({"sh", "-c", "zstd -dc '" + (dir_ / "all.tar.zst") + "' | tar -tf - | wc -l"});
  // The listing has five entries, so wc -l prints 5.
  EXPECT_EQ(piped.out, "5\n");

  // Unsplit: one archive file at archive/<N>.tar.zst.
  ASSERT_EQ(publish({"--src", src(1), "--out", store(), "--version", "8", "--base-url", kBase, "--archive"}).status, 0);
  auto m8 = readManifest(store() + "/manifest.json");
  ASSERT_TRUE(m8.Archive.has_value());
  EXPECT_EQ(m8.Archive->URL, kBase + "/archive/8.tar.zst");
  EXPECT_TRUE(m8.Archive->Parts.empty());
  EXPECT_EQ(m8.Archive->SHA256, Sha256Hex(testutil::ReadFile(store() + "/archive/8.tar.zst")));
}

TEST_F(PublishTest, LargeFilesAreStreamed) {
  // 256 MiB in one file: the publisher's peak memory stays far below it. With
  // the archive, the compressor's 128 MiB window and tables come on top.
  constexpr int64_t kSize = int64_t{256} << 20;
  fs::create_directories(src(1));
  {
    std::ofstream f(src(1) + "/huge.bin", std::ios::binary);
    std::string block = Bytes(1 << 20, 4);
    // This writes 256 blocks of 1 MiB each.
    for (int64_t i = 0; i < kSize; i += block.size()) f.write(block.data(), block.size());
  }
  ASSERT_EQ(publish({"--src", src(1), "--out", store(), "--version", "1", "--base-url", kBase}).status, 0);
  rusage ru{};
  // RUSAGE_CHILDREN gives, in KiB on Linux, the largest peak among all children this test binary
  // has waited for, so the second reading also covers the first run.
  getrusage(RUSAGE_CHILDREN, &ru);
  // 64 * 1024 KiB is 64 MiB, a quarter of the file size.
  EXPECT_LT(ru.ru_maxrss, 64 * 1024) << "peak KiB of the publisher";
  ASSERT_EQ(publish({"--src", src(1), "--out", store(), "--version", "2", "--base-url", kBase,
                     "--archive", "--archive-part-size", "67108864"}).status, 0);
  getrusage(RUSAGE_CHILDREN, &ru);
  EXPECT_LT(ru.ru_maxrss, 200 * 1024) << "peak KiB of the publisher with the archive";
  auto m = readManifest(store() + "/manifest.json");
  ASSERT_EQ(m.Files.size(), 1u);
  EXPECT_EQ(m.Files[0].Size, kSize);
  EXPECT_EQ(static_cast<int64_t>(fs::file_size(store() + "/files/" + m.Files[0].SHA256)), kSize);
  // The parts are named 2.tar.zst.<suffix>. The shell expands the glob in sorted order, and cat
  // joins them back into one stream.
  auto list = servicetest::Run({"sh", "-c", "cat '" + store() + "'/archive/2.tar.zst.* | zstd -dc | tar -tvf -"});
  // The size column must match, and the entry shows a fixed modification time instead of the
  // file's real one.
  EXPECT_THAT(list.out, HasSubstr(std::to_string(kSize) + " 2020-01-01 00:00 huge.bin"));
}

TEST(FakeClient, RecordsItsCommandLineAndStopsWhenTold) {
  testutil::TempDir dir;
  // Runs for a set time and exits with the given code; log in its folder.
  auto r = servicetest::Run({Program("vesk-fakeclient"), "-server", "127.0.0.1", "token with spaces"}, dir.path(),
               {"VESK_FAKECLIENT_SECONDS=0.2", "VESK_FAKECLIENT_EXIT=7", "VESK_FAKECLIENT_LOG="});
  EXPECT_EQ(r.status, 7);
  // Each run appends one JSON line with argv, cwd and start; argv[0] is the program itself.
  auto line = nlohmann::json::parse(testutil::ReadFile(dir / "fakeclient.log"));
  EXPECT_EQ(line["argv"][1], "-server");
  // The spaced argument stays a single argv element.
  EXPECT_EQ(line["argv"][3], "token with spaces");
  // The recorded folder is the resolved path, so it is compared with the canonical form.
  EXPECT_EQ(line["cwd"], fs::canonical(dir.path()).string());
  EXPECT_FALSE(line["start"].get<std::string>().empty());

  // A stop file ends it; the log may be elsewhere and is appended to.
  testutil::WriteFile(dir / "fakeclient.stop", "");
  // With SECONDS and EXIT empty and the stop file present, the program ends with status 0.
  auto r2 = servicetest::Run({Program("vesk-fakeclient"), "second"}, dir.path(),
                {"VESK_FAKECLIENT_LOG=" + (dir / "other.log"), "VESK_FAKECLIENT_SECONDS=",
                 "VESK_FAKECLIENT_EXIT="});
  EXPECT_EQ(r2.status, 0);
  auto r3 = servicetest::Run({Program("vesk-fakeclient"), "third"}, dir.path(),
                {"VESK_FAKECLIENT_LOG=" + (dir / "other.log"), "VESK_FAKECLIENT_SECONDS=",
                 "VESK_FAKECLIENT_EXIT="});
  EXPECT_EQ(r3.status, 0);
  std::string log = testutil::ReadFile(dir / "other.log");
  // Two runs appended one line each to the shared log.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2);
  EXPECT_THAT(log, HasSubstr("\"third\""));

  // SIGTERM ends it with the configured code.
  fs::remove(dir / "fakeclient.stop");
  // The stop file was removed, so the program is still running after 0.3 s. wait hands its exit
  // status back as the shell's own status.
  auto r4 = servicetest::Run({"sh", "-c", "'" + Program("vesk-fakeclient") + "' & p=$!; sleep 0.3; kill -TERM $p; wait $p"},
                dir.path(), {"VESK_FAKECLIENT_EXIT=3", "VESK_FAKECLIENT_SECONDS="});
  EXPECT_EQ(r4.status, 3);
}

}  // namespace
}  // namespace orvane::servicetest
