// The game server's status for the launcher's main view: whether it is up and
// how many players are online, from a small JSON document.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/context.h"
#include "core/error.h"
#include "net/client.h"

namespace orvane::news {

// Largest body read of the status document.
inline constexpr int64_t kMaxStatusBody = 4096;

// The status document; absent or null fields are not told.
struct ServerStatus {
  std::optional<bool> Up;         // "up"
  std::optional<int64_t> Online;  // "online"
};

// What the page receives: ok false (with up and online null) when the status
// service gave no usable answer.
struct ServerStatusResult {
  bool OK = false;
  std::optional<bool> Up;
  std::optional<int64_t> Online;
};
nlohmann::json ToJSON(const ServerStatusResult& r);

// Decodes a status document; a decoding error comes with what was decoded
// before it (in the error's place the partial record is lost, as callers only
// log it).
Result<ServerStatus> DecodeStatus(std::string_view body);

// GETs url (no extra headers) and decodes at most kMaxStatusBody bytes.
// Errors: the transport's own, "status: HTTP <status line>", the decoder's.
Result<ServerStatus> FetchStatus(const Context& ctx, net::Client& client, const std::string& url);

}  // namespace orvane::news
