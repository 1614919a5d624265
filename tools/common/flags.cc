/*
 * Keeps flag definitions in defs_ in the order they are registered and parses arguments against
 * them. The registration calls return *this for chaining and must come before Parse. Bool and
 * String keep a reference to the output variable, so that variable has to outlive Parse. Parse
 * walks the arguments once, acts according to each Def's type, and stops at the first error or
 * Stop flag.
 */
#include "common/flags.h"

namespace orvane::tools {

Flags& Flags::Bool(const std::string& name, bool& out) {
  defs_.push_back({name, Def::Type::kBool, &out, nullptr});
  return *this;
}

Flags& Flags::Value(const std::string& name, std::function<Status(const std::string&)> set) {
  defs_.push_back({name, Def::Type::kValue, nullptr, std::move(set)});
  return *this;
}

Flags& Flags::String(const std::string& name, std::string& out) {
  return Value(name, [&out](const std::string& v) -> Status {
    out = v;
    return {};
  });
}

Flags& Flags::String(const std::string& name, std::optional<std::string>& out) {
  return Value(name, [&out](const std::string& v) -> Status {
    out = v;
    return {};
  });
}

Flags& Flags::Stop(const std::string& name) {
  defs_.push_back({name, Def::Type::kStop, nullptr, nullptr});
  return *this;
}

Flags& Flags::Words(std::function<bool(const std::string&)> fn) {
  words_ = std::move(fn);
  return *this;
}

// Linear search; when two definitions share a name, the first one registered wins.
const Flags::Def* Flags::find(const std::string& name) const {
  for (const auto& d : defs_) {
    if (d.name == name) return &d;
  }
  return nullptr;
}

FlagsResult Flags::Parse(std::span<const std::string> args) const {
  FlagsResult r;
  auto fail = [&r](FlagError::Kind kind, const std::string& flag, const std::string& arg,
                   std::string message = "") {
    r.error = FlagError{kind, flag, arg, std::move(message)};
    return r;
  };
  for (size_t i = 0; i < args.size(); i++) {
    const std::string& arg = args[i];
    std::string name = arg;
    std::optional<std::string> inlineValue;
    // Only arguments beginning with "--" are split, at the first '=': "--set=a=b" gives the name
    // "--set" and the value "a=b".
    if (o_.inlineValues && arg.starts_with("--") && arg.find('=') != std::string::npos) {
      name = arg.substr(0, arg.find('='));
      inlineValue = arg.substr(arg.find('=') + 1);
    }
    const Def* d = find(name);
    // A Stop flag ends the parse before any later argument is examined, so "--help --bogus" stops
    // instead of failing.
    if (d != nullptr && d->type == Def::Type::kStop) {
      r.stopped = true;
      return r;
    }
    // Words that do not begin with '-' go to words_, and a refusal becomes kUnknown. Without
    // words_, they fall through to the unknown cases below.
    if (d == nullptr && words_ && !arg.starts_with("-")) {
      if (words_(arg)) continue;
      return fail(FlagError::Kind::kUnknown, name, arg);
    }
    if (d == nullptr && o_.unknownTakesValue) {
      if (i + 1 >= args.size()) return fail(FlagError::Kind::kMissingValue, name, arg);
      return fail(FlagError::Kind::kUnknown, name, arg);
    }
    // A value given inline to a Bool flag, such as "--json=1", is reported as unknown.
    if (d == nullptr || (d->type == Def::Type::kBool && inlineValue)) {
      return fail(FlagError::Kind::kUnknown, name, arg);
    }
    if (d->type == Def::Type::kBool) {
      *d->flag = true;
      continue;
    }
    std::string value;
    if (inlineValue) {
      value = *inlineValue;
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      return fail(FlagError::Kind::kMissingValue, name, arg);
    }
    // A setter's error becomes kBadValue, and its message is carried in the result.
    if (auto st = d->set(value); !st) return fail(FlagError::Kind::kBadValue, name, arg, st.error().message());
  }
  return r;
}

FlagsResult Flags::Parse(int argc, char** argv) const {
  // Skips argv[0]; when argc is 0, the parse gets an empty list.
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return Parse(args);
}

}  // namespace orvane::tools
