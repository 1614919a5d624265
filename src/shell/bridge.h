// The bridge: every bound operation of the shell App by name, called with a
// JSON array of arguments and answering one JSON value. Windows hand page calls
// to Dispatch; nothing else knows the operations by name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.h"

namespace orvane::shell {

class App;

// The names of all bound operations, in alphabetical order.
std::vector<std::string> OperationNames();

// Calls the operation name with args (a JSON array, or null for none). Errors
// only when the call itself cannot be made: an unknown name, a wrong number of
// arguments or an argument of the wrong kind. A void operation answers null.
Result<nlohmann::json> Dispatch(App& app, std::string_view name, const nlohmann::json& args);

}  // namespace orvane::shell
