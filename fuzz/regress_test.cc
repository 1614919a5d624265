// Every input that once crashed a reader or broke a check's promise, kept
// under tests/fuzz-regress/<target>/, through the same check the fuzz target
// runs; and a few ordinary inputs, so that a check that would refuse sound
// data is seen here rather than as a flood of findings.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/check.h"

namespace orvane::fuzz {
namespace {

namespace fs = std::filesystem;

// One fuzz target: the name of its folder under the regression directory and the check its inputs
// go through.
struct Target {
  const char* name;
  void (*check)(Bytes);
};

// Each entry gets its own parameterised test.
const Target kTargets[] = {
    {"manifest", CheckManifest},         {"filecache", CheckFileCache},
    {"settings_ini", CheckSettingsIni},  {"launcher_json", CheckLauncherJson},
    {"ovd9_ini", CheckOvd9Ini},          {"option_mco", CheckOptionMco},
    {"bsdiff", CheckBsdiff},             {"tar_zstd", CheckTarZstd},
    {"login_answer", CheckLoginAnswer},  {"news_feed", CheckNewsFeed},
    {"server_status", CheckServerStatus}, {"client_config", CheckClientConfig},
    {"launcher_update", CheckLauncherUpdate},
};

// Hands the string's characters to a check as unsigned bytes, all s.size() of them, embedded zeros
// included.
Bytes bytesOf(const std::string& s) { return Bytes(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

class Regress : public ::testing::TestWithParam<Target> {};

// Runs every regular file kept in the target's folder through its check, in name order.
TEST_P(Regress, EveryKeptInputPasses) {
  const fs::path dir = fs::path(ORVANE_FUZZ_REGRESS_DIR) / GetParam().name;
  std::vector<fs::path> files;
  // A target without a kept-input folder yields an empty list and passes.
  if (fs::is_directory(dir)) {
    for (const auto& e : fs::directory_iterator(dir)) {
      if (e.is_regular_file()) files.push_back(e.path());
    }
  }
  // Directory iteration order is unspecified, so sorting gives the same order on every run.
  std::sort(files.begin(), files.end());
  for (const fs::path& f : files) {
    // Names the file in any failure reported while it runs.
    SCOPED_TRACE(f.string());
    std::ifstream in(f, std::ios::binary);
    // Reads the whole file in binary mode so that no byte is translated or dropped.
    const std::string data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    GetParam().check(bytesOf(data));  // a broken promise aborts, naming the check
  }
}

// The last argument names each instance after its target, so results read as
// Fuzz/Regress.EveryKeptInputPasses/ovd9_ini and so on.
INSTANTIATE_TEST_SUITE_P(Fuzz, Regress, ::testing::ValuesIn(kTargets),
                         [](const auto& info) { return std::string(info.param.name); });

// Sound inputs every check must let through.
TEST(Checks, OrdinaryInputsPass) {
  // Sixty-four equal bytes for the option check, paired below with the five-byte "short" input so
  // that both lengths are covered.
  const std::string mco(64, '\x01');
  // Each case pairs a check with one input; the login answer, server status and option checks each
  // appear twice.
  const struct {
    void (*check)(Bytes);
    std::string input;
  } cases[] = {
      {CheckManifest,
       R"({"version":3,"files":[{"path":"b.dat","sha256":"ab","size":2,"url":"u/b","deltas":[{"from":"cd","url":"d","size":1}]},)"
       R"({"path":"a.dat","sha256":"ef","size":1,"url":"u/a"}],"archive":{"url":"x.tar.zst","size":9},"wine":{"dllOverrides":"d3d9=n"},)"
       R"("optional":[{"id":"hd","files":[{"path":"hd/t.pak","sha256":"01","size":5,"url":"u/t"}]}]})"},
      {CheckFileCache, "orvane-filecache 1\nab\t2\t1700000000000000000\tdata/a.pak\r\nbad line\ncd\t0\t-5\t\n"},
      {CheckSettingsIni, "\xEF\xBB\xBF; comment\r\n[SETTINGS]\r\nCVERSION = 12\r\nOther=a=b\n\n"},
      {CheckLauncherJson,
       R"({"environment":"Staging","remembered":{"staging":true},"accounts":{"staging":["Ann","bob"]},"optional":{"hd":true},"downloadLimit":1000})"},
      {CheckOvd9Ini, "[Graphics]\r\nQuality = High\r\nVSync=1\r\n[UIScale]\nScale=125%\n[ReShade]\nEnabled=0"},
      {CheckOptionMco, mco},
      {CheckOptionMco, "short"},
      {CheckBsdiff, std::string("\x03\0\0\0abc", 7) + "BSDIFF40"},
      {CheckTarZstd, "3 a.txt\nbogus\n\n\x28\xb5\x2f\xfd"},
      {CheckLoginAnswer, R"({"status":"ok","token":"t0k","authId":7,"storeTicket":"s"})"},
      {CheckLoginAnswer, R"({"status":"error","code":"BANNED"})"},
      {CheckNewsFeed,
       R"j({"headlines":[{"title":"A","url":"/news/1","date":"x"},{"title":"B","url":"javascript:alert(1)"}],)j"
       R"("banners":[{"image":"i.png","link":"HTTPS://Example.test/x?y#z"}]})"},
      {CheckServerStatus, R"({"up":true,"online":128})"},
      {CheckServerStatus, R"({"up":null})"},
      {CheckClientConfig,
       R"({"gameServer":" game.example.test ","gamePort":7000,"storeUrl":"https://s.example.test","webBase":"ftp://x","testServer":true})"},
      {CheckLauncherUpdate, R"({"version":"v9","sha256":"aa","url":"https://example.test/l","signature":"00"})"},
  };
  // Each case runs in turn under a trace of its input, so a refusal names the text that was
  // refused.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    c.check(bytesOf(c.input));
  }
}

}  // namespace
}  // namespace orvane::fuzz
