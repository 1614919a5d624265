// The JSON forms of the engine's records in one table: their keys, in the
// order the form keeps (the registry's records have their keys sorted). The
// page, the command line's --json output and the events read them.
#include <gtest/gtest.h>

#include <chrono>

#include "app/clients.h"
#include "app/packs.h"
#include "app/update_state.h"
#include "app/watcher.h"
#include "core/format.h"

namespace orvane::app {
namespace {

using namespace std::chrono_literals;

TEST(JSONForms, KeysInOrder) {
  const auto started = std::chrono::system_clock::time_point{} + 1500ms;
  struct Case {
    const char* record;
    std::string got, want;
  };
  const Case cases[] = {
      {"UpdateState", ToJSON(UpdateState{"Updating", "data/a", 2, 5, 0, 0, false}).dump(),
       R"({"Message":"Updating","File":"data/a","Files":2,"TotalFiles":5,"Bytes":0,"TotalBytes":0,"Done":false})"},
      {"PackInfo", ToJSON(PackInfo{"hd", "HD textures", "Sharper", 30, 2, true}).dump(),
       R"({"id":"hd","name":"HD textures","description":"Sharper","size":30,"files":2,"enabled":true})"},
      {"BGStatus without error", ToJSON(BGStatus{"uptodate", 3, 3, "", 0}).dump(),
       R"({"state":"uptodate","installed":3,"latest":3})"},
      {"BGStatus with error", ToJSON(BGStatus{"error", 3, 4, "x", 60}).dump(),
       R"({"state":"error","installed":3,"latest":4,"error":"x","retryIn":60})"},
      {"RunningClient", ToJSON(RunningClient{4, "Alice", 9, 1234, started}).dump(),
       R"({"account":"Alice","authId":9,"id":4,"pid":1234,"started":")" + FormatRFC3339Local(started) + R"("})"},
      {"RunningClient list, empty", ToJSON(std::vector<RunningClient>{}).dump(), "[]"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.record;
  // "started" is the local time with its fraction of a second.
  const std::string at = FormatRFC3339Local(started);
  EXPECT_TRUE(at.starts_with("1970-01-01T")) << at;
  EXPECT_NE(at.find(":01.5"), std::string::npos) << at;
}

}  // namespace
}  // namespace orvane::app
