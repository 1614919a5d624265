// The command-line flags of the tools: "--name value" (and, where a tool
// allows it, "--name=value"), flags without a value, words that are not flags,
// and flags that end the parse (help). Arguments are taken in order and the
// first mistake ends the parse; the tool turns it into its own message.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/error.h"

namespace orvane::tools {

// What was wrong with a command line.
struct FlagError {
  enum class Kind {
    kMissingValue,  // a flag that wants a value was the last argument
    kUnknown,       // not a flag of the tool (or a flag without a value given one)
    kBadValue,      // the flag's setter refused its value
  };
  Kind kind = Kind::kUnknown;
  std::string flag;     // the flag's name as written, without any "=value"
  std::string arg;      // the whole argument as given
  std::string message;  // kBadValue: the setter's error text
};

struct FlagsResult {
  bool stopped = false;  // a Stop flag ended the parse
  std::optional<FlagError> error;
  bool ok() const { return !error; }
};

class Flags {
 public:
  struct Options {
    // "--name=value" as well as "--name value" (for flags that begin with "--").
    bool inlineValues = false;
    // An argument that is no flag of the tool is taken for an unknown flag
    // with a value: kMissingValue when it is the last argument, else kUnknown.
    bool unknownTakesValue = false;
  };
  Flags() = default;
  explicit Flags(Options o) : o_(o) {}

  // A flag without a value; it sets out.
  Flags& Bool(const std::string& name, bool& out);
  // A flag with a value, handed to set; an error of set is kBadValue.
  Flags& Value(const std::string& name, std::function<Status(const std::string&)> set);
  Flags& String(const std::string& name, std::string& out);
  Flags& String(const std::string& name, std::optional<std::string>& out);
  // A flag that ends the parse at once (whatever follows it).
  Flags& Stop(const std::string& name);
  // Arguments that do not begin with "-" go to fn, which takes them (true) or
  // not (false: kUnknown). Without fn they are all kUnknown.
  Flags& Words(std::function<bool(const std::string&)> fn);

  FlagsResult Parse(std::span<const std::string> args) const;
  // argv as main gets it (argv[0] is skipped).
  FlagsResult Parse(int argc, char** argv) const;

 private:
  struct Def {
    std::string name;
    enum class Type { kBool, kValue, kStop } type;
    bool* flag = nullptr;
    std::function<Status(const std::string&)> set;
  };
  const Def* find(const std::string& name) const;

  Options o_;
  std::vector<Def> defs_;
  std::function<bool(const std::string&)> words_;
};

}  // namespace orvane::tools
