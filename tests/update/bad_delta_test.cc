// Crafted deltas published for a file: `vesk update`, with and without a
// limit on its address space, takes the whole file instead, stays alive, and
// its peak memory stays near what the file itself costs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>

#include "fixture.h"

extern char** environ;

namespace orvane::update_test {
namespace {

namespace fs = std::filesystem;
using servicetest::Bytes;
using servicetest::Program;
using testutil::TempDir;

constexpr int64_t kFileSize = int64_t{4} << 20;

// Runs argv with env added, its address space limited to asLimit bytes (0:
// none), its output to files in dir; gives its exit status (128 + signal when
// killed) and its peak resident set size.
struct Measured {
  int status = -1;
  int64_t maxRSSKiB = 0;
  std::string out, err;
};
Measured runMeasured(const std::vector<std::string>& argv, const std::vector<std::string>& env, rlim_t asLimit,
                     const std::string& dir) {
  // Everything the child needs is made before the fork.
  std::vector<std::string> envs = env;
  for (char** e = environ; *e != nullptr; e++) {
    std::string s = *e;
    std::string name = s.substr(0, s.find('=') + 1);
    if (std::none_of(env.begin(), env.end(), [&](auto& x) { return x.starts_with(name); })) envs.push_back(s);
  }
  std::vector<char*> args, envp;
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (auto& e : envs) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  std::string outPath = dir + "/out", errPath = dir + "/err";
  int outFd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int errFd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  Measured m;
  pid_t pid = fork();
  if (pid == 0) {
    if (asLimit > 0) {
      rlimit lim{asLimit, asLimit};
      if (setrlimit(RLIMIT_AS, &lim) != 0) _exit(126);
    }
    dup2(outFd, 1);
    dup2(errFd, 2);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  close(outFd);
  close(errFd);
  if (pid < 0) return m;
  int st = 0;
  rusage ru{};
  if (wait4(pid, &st, 0, &ru) != pid) return m;
  m.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  m.maxRSSKiB = ru.ru_maxrss;
  m.out = testutil::ReadFile(outPath);
  m.err = testutil::ReadFile(errPath);
  return m;
}

void offtout(int64_t v, std::string& out) {
  uint64_t mag = v < 0 ? static_cast<uint64_t>(-(v + 1)) + 1 : static_cast<uint64_t>(v);
  if (v < 0) mag |= uint64_t{1} << 63;
  for (int i = 0; i < 8; i++) out.push_back(static_cast<char>((mag >> (8 * i)) & 0xff));
}

class BadDelta : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(store_.ok());
    v1_ = Bytes(kFileSize, 1);
    v2_ = v1_;
    v2_.replace(100000, 3000, Bytes(3000, 2));
    ASSERT_TRUE(store_.Publish(Files{{"Client.exe", Bytes(3000, 3)}, {"data/big.bin", v1_}}, 1));
    auto r = vesk({"update", "--game-dir", game(), "--manifest", store_.manifestURL()}, 0);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(store_.Publish(Files{{"Client.exe", Bytes(3000, 3)}, {"data/big.bin", v2_}}, 2));
    // The published delta of data/big.bin, to be replaced by the crafted ones.
    manifest_ = nlohmann::json::parse(testutil::ReadFile(store_.dir() + "/manifest.json"));
    for (auto& f : manifest_["files"]) {
      if (f["path"] == "data/big.bin") {
        ASSERT_EQ(f["deltas"].size(), 1u);
        std::string url = f["deltas"][0]["url"];
        deltaPath_ = url.substr(url.find("/store/") + std::string("/store/").size());
        ASSERT_EQ(f["size"], kFileSize);
      }
    }
    ASSERT_FALSE(deltaPath_.empty());
    realPatch_ = testutil::ReadFile(store_.dir() + "/" + deltaPath_);
  }

  std::string game() const { return dir_ / "game"; }
  std::vector<std::string> env() {
    return {"XDG_CACHE_HOME=" + (dir_ / "cache"), "XDG_CONFIG_HOME=" + (dir_ / "config"), "HOME=" + dir_.path(),
            "ORVANE_MANIFEST_URL=", "ORVANE_GAME_DIR="};
  }
  Measured vesk(std::vector<std::string> args, rlim_t asLimit) {
    args.insert(args.begin(), Program("vesk"));
    return runMeasured(args, env(), asLimit, out_.path());
  }
  // Publishes patch as the delta of data/big.bin, with its size in the manifest.
  void publishDelta(const std::string& patch) {
    testutil::WriteFile(store_.dir() + "/" + deltaPath_, patch);
    for (auto& f : manifest_["files"]) {
      if (f["path"] == "data/big.bin") f["deltas"][0]["size"] = patch.size();
    }
    testutil::WriteFile(store_.dir() + "/manifest.json", manifest_.dump(2));
  }
  // bzip2 of content, made by the bzip2 program.
  std::string bz(const std::string& name, const std::string& content) {
    std::string in = out_ / name;
    testutil::WriteFile(in, content);
    auto r = servicetest::Run({"bzip2", "-9", "-k", "-f", in});
    EXPECT_EQ(r.status, 0) << r.err;
    return testutil::ReadFile(in + ".bz2");
  }
  std::string patch(const std::string& ctrl, const std::string& diff, const std::string& extra, int64_t newSize) {
    std::string p = "BSDIFF40";
    offtout(static_cast<int64_t>(ctrl.size()), p);
    offtout(static_cast<int64_t>(diff.size()), p);
    offtout(newSize, p);
    return p + ctrl + diff + extra;
  }

  servicetest::Store store_;
  TempDir dir_, out_;
  std::string v1_, v2_;
  nlohmann::json manifest_;
  std::string deltaPath_, realPatch_;
};

TEST_F(BadDelta, UpdateTakesTheWholeFileAndStaysSmall) {
  // The published delta works: the update takes it and no whole file.
  {
    store_.Clear();
    auto r = vesk({"update", "--game-dir", game(), "--manifest", store_.manifestURL()}, 0);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Content(game(), "data/big.bin"), v2_);
    EXPECT_EQ(store_.LogWait("/store/deltas/", 1u).size(), 1u);
    EXPECT_EQ(store_.Log("/store/files/").size(), 0u);
    std::printf("good delta of a %lld-byte file: peak RSS %lld KiB\n", static_cast<long long>(kFileSize),
                static_cast<long long>(r.maxRSSKiB));
  }

  std::string oneTriple;
  offtout(kFileSize, oneTriple);
  offtout(0, oneTriple);
  offtout(0, oneTriple);
  std::string damaged = realPatch_;
  for (size_t i = 40; i < std::min<size_t>(damaged.size(), 60); i++) damaged[i] ^= 0x5a;
  struct Case {
    const char* name;
    std::string patch;
  } cases[] = {
      // 48 bytes declaring 1 GiB of new content.
      {"1 GiB declared, tiny body", patch("", "", std::string(16, 'x'), int64_t{1} << 30)},
      {"4 GiB declared, tiny body", patch("", "", std::string(16, 'x'), int64_t{4} << 30)},
      // The file's size declared; the difference block unpacks to 64 MiB.
      {"bzip2 bomb in the diff block",
       patch(bz("ctrl", oneTriple), bz("diff", std::string(size_t{64} << 20, '\0')), bz("extra", ""), kFileSize)},
      {"damaged control block", damaged},
  };
  // The address space allowed: far below what the old applier reserved for the
  // declared sizes, well above what the program needs (its threads' stacks and
  // allocator arenas are address space too).
  const rlim_t limit = rlim_t{768} << 20;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_LT(c.patch.size(), 4096u);
    publishDelta(c.patch);
    for (rlim_t as : {rlim_t{0}, limit}) {
      SCOPED_TRACE(as == 0 ? "no limit" : "address space limited");
      testutil::WriteFile(fs::path(game()) / "data/big.bin", v1_);
      testutil::WriteFile(fs::path(game()) / "reslauncher/settings.ini", "[SETTINGS]\nCVERSION=1\n");
      store_.Clear();
      auto r = vesk({"update", "--game-dir", game(), "--manifest", store_.manifestURL()}, as);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(Content(game(), "data/big.bin"), v2_);
      EXPECT_EQ(store_.LogWait("/store/deltas/", 1u).size(), 1u);
      EXPECT_EQ(store_.LogWait("/store/files/", 1u).size(), 1u);
      // The old content and the result of the file's size, the patch, the
      // bzip2 decoders and the program's own baseline.
      EXPECT_LT(r.maxRSSKiB * 1024, 2 * kFileSize + (int64_t{64} << 20));
      std::printf("%s (%s): peak RSS %lld KiB\n", c.name, as == 0 ? "no limit" : "768 MiB address space",
                  static_cast<long long>(r.maxRSSKiB));
    }
  }
}

}  // namespace
}  // namespace orvane::update_test
