/*
 * Tests the command-line flag parser through one helper. The helper registers a fixed set of flags
 * (stop names, a bool, two strings, a numeric value and an optional word handler), parses the
 * given arguments and turns every resulting variable, plus the outcome, into one line of text. A
 * table of cases then compares that line with the expected text. A second test checks that the
 * argc/argv overload skips the program name.
 */
#include "common/flags.h"

#include <gtest/gtest.h>

#include <charconv>

namespace orvane::tools {
namespace {

// Parses args with one set of flags (the kinds the tools use) and tells what
// came of it in one line: the values set, then "stopped", "ok" or the error.
std::string parse(Flags::Options o, const std::vector<std::string>& args, bool words = true) {
  // Each target starts at a value the output can tell apart from a set one: n starts at -1, and
  // dir stays unset, which prints as "-".
  bool json = false;
  std::optional<std::string> dir;
  std::string name;
  int n = -1;
  std::string command;
  Flags f(o);
  // Any of these names ends the parse with stopped set, even as a bare word or with an inline
  // value.
  f.Stop("-h").Stop("--help").Stop("help");
  f.Bool("--json", json).String("--dir", dir).String("--name", name);
  // The handler accepts only a whole decimal int, since from_chars must succeed and consume every
  // character. "7" sets n to 7, while "x" or "7x" returns the failure, which the parser reports as
  // kind bad with this message.
  f.Value("--n", [&n](const std::string& v) -> Status {
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (ec != std::errc() || p != v.data() + v.size()) return Fail("--n wants a number");
    return {};
  });
  if (words) {
    // The first word becomes the command and any later word is refused by returning false, which
    // the "a word refused" case shows reported as unknown.
    f.Words([&command](const std::string& w) {
      if (!command.empty()) return false;
      command = w;
      return true;
    });
  }
  FlagsResult r = f.Parse(args);
  std::string out = "json=" + std::to_string(json) + " dir=" + dir.value_or("-") + " name=" + name +
                    " n=" + std::to_string(n) + " cmd=" + command + ": ";
  if (r.stopped) return out + "stopped";
  if (r.ok()) return out + "ok";
  // Indexed by the error kind's integer value, so this order must follow the order in which the
  // kinds are declared.
  const char* kinds[] = {"missing", "unknown", "bad"};
  return out + kinds[static_cast<int>(r.error->kind)] + " " + r.error->flag + " [" + r.error->arg + "] " +
         r.error->message;
}

TEST(Flags, ParsesInOrderAndStopsAtTheFirstMistake) {
  // Three option sets: the defaults, "--flag=value" allowed, and unknown flags treated as taking a
  // value.
  const Flags::Options plain{}, inl{.inlineValues = true}, unknownValue{.unknownTakesValue = true};
  struct Case {
    const char* what;
    Flags::Options o;
    std::vector<std::string> args;
    bool words;
    std::string want;
  };
  const Case cases[] = {
      {"nothing", plain, {}, true, "json=0 dir=- name= n=-1 cmd=: ok"},
      {"values and a bool", plain, {"--dir", "a b", "--json", "--n", "7"}, true,
       "json=1 dir=a b name= n=7 cmd=: ok"},
      {"a value may look like a flag", plain, {"--name", "--json"}, true, "json=0 dir=- name=--json n=-1 cmd=: ok"},
      {"the last of a repeated flag wins", plain, {"--n", "1", "--n", "2"}, true, "json=0 dir=- name= n=2 cmd=: ok"},
      {"missing value", plain, {"--json", "--dir"}, true, "json=1 dir=- name= n=-1 cmd=: missing --dir [--dir] "},
      {"bad value", plain, {"--n", "x", "--json"}, true,
       "json=0 dir=- name= n=-1 cmd=: bad --n [--n] --n wants a number"},
      {"unknown flag", plain, {"--nope", "--json"}, true, "json=0 dir=- name= n=-1 cmd=: unknown --nope [--nope] "},
      {"a single dash is no word", plain, {"-"}, true, "json=0 dir=- name= n=-1 cmd=: unknown - [-] "},
      {"no inline values unless allowed", plain, {"--dir=x"}, true,
       "json=0 dir=- name= n=-1 cmd=: unknown --dir=x [--dir=x] "},
      {"inline value", inl, {"--dir=x=y", "--n=3"}, true, "json=0 dir=x=y name= n=3 cmd=: ok"},
      {"empty inline value", inl, {"--dir="}, true, "json=0 dir= name= n=-1 cmd=: ok"},
      {"inline value for a bool", inl, {"--json=1"}, true,
       "json=0 dir=- name= n=-1 cmd=: unknown --json [--json=1] "},
      {"inline unknown keeps the whole argument", inl, {"--what=1"}, true,
       "json=0 dir=- name= n=-1 cmd=: unknown --what [--what=1] "},
      {"inline only after two dashes", inl, {"-n=3"}, true, "json=0 dir=- name= n=-1 cmd=: unknown -n=3 [-n=3] "},
      {"stop flag ends the parse", plain, {"--json", "-h", "--nope"}, true, "json=1 dir=- name= n=-1 cmd=: stopped"},
      {"stop word", plain, {"update", "help", "--nope"}, true, "json=0 dir=- name= n=-1 cmd=update: stopped"},
      {"stop flag with an inline value", inl, {"--help=x"}, true, "json=0 dir=- name= n=-1 cmd=: stopped"},
      {"mistake before the stop flag", plain, {"--nope", "--help"}, true,
       "json=0 dir=- name= n=-1 cmd=: unknown --nope [--nope] "},
      {"words", plain, {"update", "--json"}, true, "json=1 dir=- name= n=-1 cmd=update: ok"},
      {"a word refused", plain, {"update", "again"}, true, "json=0 dir=- name= n=-1 cmd=update: unknown again [again] "},
      {"words without a handler", plain, {"update"}, false, "json=0 dir=- name= n=-1 cmd=: unknown update [update] "},
      {"unknown takes a value: last", unknownValue, {"--json", "--nope"}, false,
       "json=1 dir=- name= n=-1 cmd=: missing --nope [--nope] "},
      {"unknown takes a value: not last", unknownValue, {"--nope", "x"}, false,
       "json=0 dir=- name= n=-1 cmd=: unknown --nope [--nope] "},
      {"unknown takes a value: a word", unknownValue, {"word"}, false,
       "json=0 dir=- name= n=-1 cmd=: missing word [word] "},
  };
  // The case's what text labels a failing expectation.
  for (const auto& c : cases) EXPECT_EQ(parse(c.o, c.args, c.words), c.want) << c.what;
}

TEST(Flags, ArgvSkipsTheProgramName) {
  std::string dir;
  Flags f;
  f.String("--dir", dir);
  char prog[] = "tool", flag[] = "--dir", value[] = "d";
  char* argv[] = {prog, flag, value, nullptr};
  // Parse(argc, argv) skips argv[0], so only "--dir d" is parsed; with argc 0 there is nothing to
  // parse and it still succeeds.
  EXPECT_TRUE(f.Parse(3, argv).ok());
  EXPECT_EQ(dir, "d");
  EXPECT_TRUE(f.Parse(0, argv).ok());
}

}  // namespace
}  // namespace orvane::tools
