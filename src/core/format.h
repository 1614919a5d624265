// Text formatting in the forms the system writes: Go-style verbs (%q %v %d %s
// %x %.2f), quoting, lists, times, durations and byte sizes.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/error.h"

namespace orvane {

// One argument of Sprintf: text, integer, float, bool, error or list of texts.
class FmtArg {
 public:
  enum class Kind { kString, kInt, kUint, kFloat, kBool, kList };
  FmtArg(std::string_view s) : kind_(Kind::kString), s_(s) {}  // NOLINT
  FmtArg(const std::string& s) : kind_(Kind::kString), s_(s) {}  // NOLINT
  FmtArg(const char* s) : kind_(Kind::kString), s_(s ? s : "") {}  // NOLINT
  FmtArg(const Error& e) : kind_(Kind::kString), s_(e.message()) {}  // NOLINT
  FmtArg(bool b) : kind_(Kind::kBool), i_(b) {}  // NOLINT
  template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && std::is_signed_v<T>)
  FmtArg(T v) : kind_(Kind::kInt), i_(v) {}  // NOLINT
  template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && std::is_unsigned_v<T>)
  FmtArg(T v) : kind_(Kind::kUint), u_(v) {}  // NOLINT
  FmtArg(double v) : kind_(Kind::kFloat), f_(v) {}  // NOLINT
  FmtArg(const std::vector<std::string>& l) : kind_(Kind::kList), list_(&l) {}  // NOLINT

  Kind kind() const { return kind_; }
  std::string_view str() const { return s_; }
  int64_t i() const { return i_; }
  uint64_t u() const { return u_; }
  double f() const { return f_; }
  const std::vector<std::string>& list() const { return *list_; }

 private:
  Kind kind_;
  std::string_view s_;
  int64_t i_ = 0;
  uint64_t u_ = 0;
  double f_ = 0;
  const std::vector<std::string>* list_ = nullptr;
};

// Formats like Go's fmt.Sprintf for the verbs the system uses: %v %s %q %d %x
// %f with precision (%.2f), %t and %%. A missing argument prints "%!v(MISSING)".
std::string SprintfArgs(std::string_view format, const FmtArg* args, size_t n);
template <class... A>
std::string Sprintf(std::string_view format, const A&... args) {
  if constexpr (sizeof...(A) == 0) {
    return SprintfArgs(format, nullptr, 0);
  } else {
    const FmtArg list[] = {FmtArg(args)...};
    return SprintfArgs(format, list, sizeof...(A));
  }
}
// An error whose message is Sprintf(format, args...).
template <class... A>
Error Errorf(std::string_view format, const A&... args) {
  return Error::New(Sprintf(format, args...));
}

// A double-quoted string with Go's escapes (strconv.Quote): \a \b \f \n \r \t \v
// \\ \" for those bytes, \xHH for other control and invalid UTF-8 bytes, \uHHHH
// or \UHHHHHHHH for non-printable runes; printable UTF-8 stays as it is.
std::string Quote(std::string_view s);

// A list as Go's %v prints it: items separated by blanks inside brackets.
std::string FormatList(const std::vector<std::string>& items);

// A time as RFC 3339 in local time with the fraction of a second trimmed of
// trailing zeros (Go's RFC3339Nano): 2026-12-15T04:08:37.5+01:00, "Z" for UTC.
std::string FormatRFC3339Local(std::chrono::system_clock::time_point t);
// A time as RFC 3339 in UTC with milliseconds: 2026-12-15T04:08:37.500Z.
std::string FormatRFC3339UTCMillis(std::chrono::system_clock::time_point t);

// Parses a Go duration ("300ms", "1h30m", "-1.5h", "2us"); nothing when the text
// is not one.
std::optional<std::chrono::nanoseconds> ParseDuration(std::string_view s);
// A duration as Go prints it ("1h30m0s", "1.5s", "300ms", "0s").
std::string FormatDuration(std::chrono::nanoseconds d);

// Byte count for people: "%.2f GB" from 2^30, "%d KB" (whole KiB plus one)
// below 2^20, otherwise "%.0f MB".
std::string human(int64_t bytes);

// Lower-case ASCII copy, and comparison ignoring ASCII letter case.
std::string ToLowerASCII(std::string_view s);
bool EqualFoldASCII(std::string_view a, std::string_view b);
// Surrounding white space (Unicode White_Space of the Latin-1 range and the
// common wide spaces) removed, as strings.TrimSpace does.
std::string_view TrimSpace(std::string_view s);
// Case-folded copy for comparisons without regard to letter case: every rune
// mapped to upper and then lower case by the C.UTF-8 tables (so "ſ" and "S"
// and "s" fold alike). Invalid UTF-8 bytes are kept as they are.
std::string FoldCase(std::string_view s);
bool EqualFold(std::string_view a, std::string_view b);
// Every rune mapped to lower case (as Go's strings.ToLower does for the common
// scripts); invalid UTF-8 bytes kept as they are.
std::string ToLowerUnicode(std::string_view s);
// Decodes one UTF-8 rune at s[i]; gives the rune and its length, or
// (0xFFFD, 1) for an invalid byte.
std::pair<char32_t, size_t> DecodeRune(std::string_view s, size_t i);
void AppendRune(std::string& out, char32_t r);

}  // namespace orvane
