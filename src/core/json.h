// Lenient JSON reading over nlohmann/json, the way the game's services are
// read: a key matches exactly first, else without regard to letter case;
// unknown keys are ignored; null or a missing key leaves the target unchanged;
// a value of the wrong kind is a decoding error.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace orvane::json {

using Json = nlohmann::json;
// Keeps keys in insertion order: canonical writers add them in field order.
using Ordered = nlohmann::ordered_json;

// Parses text; the error is the decoder's own message.
Result<Json> Parse(std::string_view text);

// The value under key in obj (exact match first, then case-insensitive), or
// null when obj is not an object or has no such key.
const Json* Find(const Json& obj, std::string_view key);

// Readers of one field. Missing or null: unchanged, no error.
Status Get(const Json& obj, std::string_view key, std::string& out);
Status Get(const Json& obj, std::string_view key, int64_t& out);
Status Get(const Json& obj, std::string_view key, int& out);
Status Get(const Json& obj, std::string_view key, bool& out);
Status Get(const Json& obj, std::string_view key, double& out);
Status Get(const Json& obj, std::string_view key, std::vector<std::string>& out);
Status Get(const Json& obj, std::string_view key, std::map<std::string, bool>& out);
Status Get(const Json& obj, std::string_view key, std::map<std::string, std::vector<std::string>>& out);

// Conversions of one value, used by the readers above and for list items.
// what names the field in the error text.
Status As(const Json& v, std::string_view what, std::string& out);
Status As(const Json& v, std::string_view what, int64_t& out);
Status As(const Json& v, std::string_view what, bool& out);
Status As(const Json& v, std::string_view what, double& out);

// "json: cannot unmarshal <kind> into field <what> of type <type>".
Error TypeError(const Json& v, std::string_view what, std::string_view type);

// Requires v to be an object (or null, which reads as an empty one).
Status ExpectObject(const Json& v, std::string_view what);

}  // namespace orvane::json
