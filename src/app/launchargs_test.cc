/*
 * Table tests for the pure launch helpers: both argument layouts, StoreURLWithTicket's accept and
 * refuse rules and its query rewriting, that storeHosts covers the compiled web hosts in lower
 * case, and dpiLayers' flag edits.
 */
#include <gtest/gtest.h>

#include "app/launch.h"
#include "config/config.h"

namespace orvane::app {
namespace {

using Args = std::vector<std::string>;

// authID never appears in the output, and a port of 0 or below omits "-p".
TEST(LaunchArgs, NormalAndPlain) {
  EXPECT_EQ(LaunchArgs("tok", 7, "", "1.2.3.4", 0, ""),
            (Args{"-vad_server", "1.2.3.4", "-vad_token", "tok", "-vad_store", ""}));
  EXPECT_EQ(LaunchArgs("", 7, "", "", 0, ""), (Args{"-vad_server", "", "-vad_token", "", "-vad_store", ""}));
  EXPECT_EQ(LaunchArgs("tok", 7, "tk", "srv", 9010, "https://play.vesk-orvane.example/store"),
            (Args{"-vad_server", "srv", "-p", "9010", "-vad_token", "tok", "-vad_store",
                  "https://play.vesk-orvane.example/store?t=tk"}));
  EXPECT_EQ(PlainLaunchArgs("10.0.0.1", 9010), (Args{"-i", "10.0.0.1", "-p", "9010"}));
  EXPECT_EQ(PlainLaunchArgs("10.0.0.1", 0), (Args{"-i", "10.0.0.1"}));
  EXPECT_EQ(PlainLaunchArgs("10.0.0.1", -5), (Args{"-i", "10.0.0.1"}));
}

// Each refused row expects its input back unchanged, which includes the host's spelling and any
// port.
TEST(StoreURLWithTicket, Cases) {
  struct Row {
    std::string url, ticket, want;
  } rows[] = {
      {"https://play.vesk-orvane.example/store", "", "https://play.vesk-orvane.example/store"},
      {"https://play.vesk-orvane.example/store", "abc", "https://play.vesk-orvane.example/store?t=abc"},
      {"https://play.vesk-orvane.example", "abc", "https://play.vesk-orvane.example?t=abc"},
      // An earlier "t" is replaced; keys sorted; values of one key keep their order.
      {"https://test.vesk-orvane.example/s?z=1&t=old&a=2&a=1&t=older", "new",
       "https://test.vesk-orvane.example/s?a=2&a=1&t=new&z=1"},
      // Form encoding of keys and values; the fragment stays.
      {"https://shop.vesk-orvane.example/x?q=a+b&k%20=%2F#frag", "a b/&=",
       "https://shop.vesk-orvane.example/x?k+=%2F&q=a+b&t=a+b%2F%26%3D#frag"},
      {"https://PLAY.Vesk-Orvane.example:443/store", "abc", "https://PLAY.Vesk-Orvane.example:443/store?t=abc"},
      {"HTTPS://www.vesk-orvane.example/store", "abc", "https://www.vesk-orvane.example/store?t=abc"},
      // Refused: other host, plain HTTP, user part, other port, not a URL.
      {"https://evil.example/store", "abc", "https://evil.example/store"},
      {"https://play.vesk-orvane.example.evil.example/", "abc", "https://play.vesk-orvane.example.evil.example/"},
      {"http://play.vesk-orvane.example/store", "abc", "http://play.vesk-orvane.example/store"},
      {"https://u:p@play.vesk-orvane.example/store", "abc", "https://u:p@play.vesk-orvane.example/store"},
      {"https://play.vesk-orvane.example:8443/store", "abc", "https://play.vesk-orvane.example:8443/store"},
      {"https://play.vesk-orvane.example:x/store", "abc", "https://play.vesk-orvane.example:x/store"},
      {"play.vesk-orvane.example/store", "abc", "play.vesk-orvane.example/store"},
      {"", "abc", ""},
      {"https://play.vesk-orvane.example/\x01", "abc", "https://play.vesk-orvane.example/\x01"},
  };
  // The input address is printed on a mismatch to show which row failed.
  for (const auto& r : rows) EXPECT_EQ(StoreURLWithTicket(r.url, r.ticket), r.want) << r.url;
}

TEST(StoreHosts, CoverTheConfiguredWebHosts) {
  for (auto env : {config::kProduction, config::kStaging}) {
    std::string web = config::Compiled(env).WebBase;
    ASSERT_TRUE(web.starts_with("https://")) << web;
    std::string host = web.substr(8);
    EXPECT_NE(std::find(storeHosts.begin(), storeHosts.end(), host), storeHosts.end()) << host;
  }
  // Entries must already be lower case, because StoreURLWithTicket lowercases the host before
  // looking it up.
  for (auto h : storeHosts) {
    std::string lower(h);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(lower, h);
  }
}

TEST(DPILayers, Cases) {
  struct Row {
    std::string value;
    bool want;
    DPILayers out;
  } rows[] = {
      {"~ DPIUNAWARE", true, {"~ DPIUNAWARE", false, false}},
      {"~ GDIDPISCALING DPIUNAWARE", true, {"~ GDIDPISCALING DPIUNAWARE", false, false}},
      {"~ HIGHDPIAWARE", false, {"", true, true}},
      {"~ RUNASADMIN HIGHDPIAWARE", false, {"~ RUNASADMIN", false, true}},
      {"", true, {"~ HIGHDPIAWARE", false, true}},
      {"RUNASADMIN", true, {"~ RUNASADMIN HIGHDPIAWARE", false, true}},
      {"~ highdpiaware", true, {"~ highdpiaware", false, false}},
      {"~ RUNASADMIN", false, {"~ RUNASADMIN", false, false}},
      {"", false, {"", false, false}},
      {"  ~   WinXPSp3\t highDPIaware ", false, {"~ WinXPSp3", false, true}},
      {"~", true, {"~ HIGHDPIAWARE", false, true}},
  };
  for (const auto& r : rows) {
    DPILayers got = dpiLayers(r.value, r.want);
    EXPECT_EQ(got.Changed, r.out.Changed) << r.value << " want=" << r.want;
    EXPECT_EQ(got.Delete, r.out.Delete) << r.value;
    // Value is checked only for a rewrite; for unchanged or deleted results the table's value is
    // not compared.
    if (r.out.Changed && !r.out.Delete) {
      EXPECT_EQ(got.Value, r.out.Value) << r.value;
    }
  }
}

}  // namespace
}  // namespace orvane::app
