// The server status document: what decodes reaches the page as a record of
// its own kind (up a boolean or null, online a number or null).
#include "fuzz/check.h"
#include "news/status.h"

namespace orvane::fuzz {

void CheckServerStatus(Bytes data) {
  auto s = news::DecodeStatus(Text(data));
  if (!s) return;
  const nlohmann::json j = news::ToJSON(news::ServerStatusResult{true, s->Up, s->Online});
  if (!j.is_object() || !(j["up"].is_boolean() || j["up"].is_null()) ||
      !(j["online"].is_number_integer() || j["online"].is_null())) {
    Broken("server_status", "the page's record is malformed: " + j.dump());
  }
  if (j["up"].is_boolean() != s->Up.has_value() || j["online"].is_null() == s->Online.has_value()) {
    Broken("server_status", "the page's record tells other values: " + j.dump());
  }
}

}  // namespace orvane::fuzz
