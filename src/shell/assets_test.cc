/*
 * Tests that Route gives each host its own runtime script, gives index.html for an empty or "/"
 * path, and gives nothing for traversal or unknown paths. It also tests that the embedded
 * index.html works under kContentSecurityPolicy: no second policy, no inline script, style or
 * handler, and no reference that the hosts do not serve.
 */
#include "shell/assets.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace orvane::shell::assets {
namespace {

TEST(AssetRoute, EachHostGetsItsRuntimeAndNothingOutsideThePage) {
  struct Case {
    const char* path;
    std::string_view runtime;
    const char* want;  // the asset's path; null: none
  } cases[] = {
      {"/assets/runtime.js", kGtkRuntime, "@runtime/gtk.js"},
      {"/assets/runtime.js", kHarnessRuntime, "@runtime/harness.js"},
      {"/", kGtkRuntime, "index.html"},
      {"", kHarnessRuntime, "index.html"},
      {"/index.html", kGtkRuntime, "index.html"},
      {"/assets/app.js", kHarnessRuntime, "assets/app.js"},
      {"/assets/app.css", kGtkRuntime, "assets/app.css"},
      {"/assets/../index.html", kGtkRuntime, nullptr},
      {"/..", kHarnessRuntime, nullptr},
      {"/assets/none.js", kGtkRuntime, nullptr},
      {"/assets/runtime.js/", kGtkRuntime, nullptr},
  };
  for (auto& c : cases) {
    const Asset* a = Route(c.path, c.runtime);
    if (c.want == nullptr) {
      EXPECT_EQ(a, nullptr) << c.path;
    } else {
      ASSERT_NE(a, nullptr) << c.path;
      EXPECT_EQ(a->path, c.want) << c.path;
    }
  }
  // The two hosts' runtime scripts must differ in content, not only in the path each is routed to.
  EXPECT_NE(Route("/assets/runtime.js", kGtkRuntime)->data, Route("/assets/runtime.js", kHarnessRuntime)->data);
}

// The policy comes with the response, from kContentSecurityPolicy, in both
// hosts: the page must work under it and carry no second one.
TEST(AssetPolicy, ThePageWorksUnderTheOnePolicy) {
  const std::string page(Find("index.html")->data);
  EXPECT_EQ(page.find("Content-Security-Policy"), std::string::npos) << "a second policy in the page";
  // Scripts and styles only from files of the page, every one embedded.
  std::regex ref(R"re(<(script|link)\b([^>]*)>)re");
  std::regex attr(R"re(\b(src|href)="([^"]*)")re");
  int files = 0;
  for (auto it = std::sregex_iterator(page.begin(), page.end(), ref); it != std::sregex_iterator(); ++it) {
    const std::string tag = (*it)[0];
    std::smatch m;
    // A script or link tag with no src or href carries its content inline, which script-src and
    // style-src 'self' would block.
    if (!std::regex_search(tag, m, attr)) {
      ADD_FAILURE() << "inline script or style: " << tag;
      continue;
    }
    const std::string url = m[2];
    if (url.starts_with("data:")) continue;  // the icon
    // A colon left in a URL marks a scheme and so another origin; a relative URL such as
    // "assets/app.js" must resolve through Route when asked for as "/assets/app.js".
    EXPECT_EQ(url.find(':'), std::string::npos) << "another origin: " << tag;
    EXPECT_NE(Route("/" + url, kGtkRuntime), nullptr) << tag;
    files++;
  }
  // Keeps the loop from passing by matching nothing: the page must reference at least three
  // embedded files.
  EXPECT_GE(files, 3);
  EXPECT_EQ(page.find("<style"), std::string::npos);
  // Attributes such as style= or onclick= count as inline code, which the policy blocks because it
  // has no 'unsafe-inline'.
  EXPECT_FALSE(std::regex_search(page, std::regex(R"re(\s(style|on[a-z]+)=)re"))) << "inline style or handler";
}

}  // namespace
}  // namespace orvane::shell::assets
