/*
 * Reads JSON with nlohmann/json and takes typed fields out of it leniently. Find locates a key,
 * exact match first and then ignoring case. The As overloads convert one value, and the Get
 * overloads combine Find with As, also for lists and maps whose items each pass through As. Null
 * or absent values leave targets unchanged, and a wrong kind fails with TypeError's message.
 */
#include "core/json.h"

#include <cmath>

#include "core/format.h"

namespace orvane::json {

Result<Json> Parse(std::string_view text) {
  // Parsing without exceptions keeps the valid path free of throw and catch; malformed text yields
  // a discarded value.
  Json j = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) {
    // Parse again with exceptions to get the decoder's message.
    try {
      // Only reached for bad input: this second parse throws with the reason the first one
      // dropped.
      Json again = Json::parse(text.begin(), text.end());
      (void)again;
    } catch (const Json::exception& e) {
      return Fail(Error::New(std::string("json: ") + e.what()));
    }
    // Covers a second parse that does not throw, so a discarded value is never returned as a
    // document.
    return Fail(Error::New("json: invalid document"));
  }
  return j;
}

const Json* Find(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  if (it != obj.end()) return &*it;
  // This scan runs only after the exact lookup fails. Objects iterate in key order, so when
  // several keys differ from key only in case, the lowest-sorting one wins.
  for (auto i = obj.begin(); i != obj.end(); ++i) {
    if (EqualFold(i.key(), key)) return &i.value();
  }
  return nullptr;
}

namespace {
const char* kindName(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "array";
    case Json::value_t::object: return "object";
    // Integer, unsigned and float values all land here, so errors say "number" without telling
    // them apart.
    default: return "number";
  }
}
}  // namespace

Error TypeError(const Json& v, std::string_view what, std::string_view type) {
  std::string kind = kindName(v);
  // Numbers also show their text, e.g. 1.5 reads "number 1.5".
  if (v.is_number()) kind += " " + v.dump();
  return Error::New(Sprintf("json: cannot unmarshal %s into field %s of type %s", kind, what, type));
}

Status ExpectObject(const Json& v, std::string_view what) {
  // Null counts as an empty object, in line with the readers leaving targets unchanged on null.
  if (v.is_null() || v.is_object()) return {};
  return Fail(TypeError(v, what, "object"));
}

Status As(const Json& v, std::string_view what, std::string& out) {
  if (v.is_null()) return {};
  if (!v.is_string()) return Fail(TypeError(v, what, "string"));
  out = v.get<std::string>();
  return {};
}

Status As(const Json& v, std::string_view what, int64_t& out) {
  if (v.is_null()) return {};
  if (v.is_number_integer()) {
    // is_number_integer is also true for unsigned values, and one above INT64_MAX such as
    // 18446744073709551615 is rejected instead of wrapping.
    if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) {
      return Fail(TypeError(v, what, "int64"));
    }
    out = v.get<int64_t>();
    return {};
  }
  // Floats such as 1.5 end here, so a fractional number never truncates into an integer field.
  return Fail(TypeError(v, what, "int64"));
}

Status As(const Json& v, std::string_view what, bool& out) {
  if (v.is_null()) return {};
  if (!v.is_boolean()) return Fail(TypeError(v, what, "bool"));
  out = v.get<bool>();
  return {};
}

Status As(const Json& v, std::string_view what, double& out) {
  if (v.is_null()) return {};
  // Every number kind is accepted, so an integer 3 reads as 3.0.
  if (!v.is_number()) return Fail(TypeError(v, what, "float64"));
  out = v.get<double>();
  return {};
}

Status Get(const Json& obj, std::string_view key, std::string& out) {
  const Json* v = Find(obj, key);
  return v ? As(*v, key, out) : Status{};
}
Status Get(const Json& obj, std::string_view key, int64_t& out) {
  const Json* v = Find(obj, key);
  return v ? As(*v, key, out) : Status{};
}
Status Get(const Json& obj, std::string_view key, int& out) {
  const Json* v = Find(obj, key);
  if (!v) return {};
  // Seeding x with out matters: on null, As leaves x untouched, and the assignment below writes
  // the old value back.
  int64_t x = out;
  TRY(As(*v, key, x));
  // Values outside 32 bits, e.g. 3000000000, fail instead of being narrowed.
  if (x < INT32_MIN || x > INT32_MAX) return Fail(TypeError(*v, key, "int"));
  out = static_cast<int>(x);
  return {};
}
Status Get(const Json& obj, std::string_view key, bool& out) {
  const Json* v = Find(obj, key);
  return v ? As(*v, key, out) : Status{};
}
Status Get(const Json& obj, std::string_view key, double& out) {
  const Json* v = Find(obj, key);
  return v ? As(*v, key, out) : Status{};
}

Status Get(const Json& obj, std::string_view key, std::vector<std::string>& out) {
  const Json* v = Find(obj, key);
  if (!v || v->is_null()) return {};
  if (!v->is_array()) return Fail(TypeError(*v, key, "[]string"));
  // Items collect in a local vector, so when any item fails, out keeps its previous contents
  // instead of a partial list.
  std::vector<std::string> items;
  for (const auto& item : *v) {
    std::string s;
    // The error names the list field, not the position of the bad item.
    TRY(As(item, key, s));
    items.push_back(std::move(s));
  }
  out = std::move(items);
  return {};
}

Status Get(const Json& obj, std::string_view key, std::map<std::string, bool>& out) {
  const Json* v = Find(obj, key);
  if (!v || v->is_null()) return {};
  if (!v->is_object()) return Fail(TypeError(*v, key, "map[string]bool"));
  std::map<std::string, bool> m;
  for (auto it = v->begin(); it != v->end(); ++it) {
    bool b = false;
    TRY(As(it.value(), key, b));
    // Map keys are copied as written; case-insensitive matching applies only to the field key.
    m[it.key()] = b;
  }
  out = std::move(m);
  return {};
}

Status Get(const Json& obj, std::string_view key, std::map<std::string, std::vector<std::string>>& out) {
  const Json* v = Find(obj, key);
  if (!v || v->is_null()) return {};
  if (!v->is_object()) return Fail(TypeError(*v, key, "map[string][]string"));
  std::map<std::string, std::vector<std::string>> m;
  for (auto it = v->begin(); it != v->end(); ++it) {
    std::vector<std::string> list;
    // A null list becomes an empty list, and its key still appears in the result.
    if (!it.value().is_null()) {
      if (!it.value().is_array()) return Fail(TypeError(it.value(), key, "[]string"));
      for (const auto& item : it.value()) {
        std::string s;
        TRY(As(item, key, s));
        list.push_back(std::move(s));
      }
    }
    m[it.key()] = std::move(list);
  }
  out = std::move(m);
  return {};
}

}  // namespace orvane::json
