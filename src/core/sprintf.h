// Formatting with Go-style verbs (%q %v %d %s %x %.2f) as the system writes its
// texts, and byte counts for people.
#pragma once

#include <cstdint>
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

// Byte count for people: "%.2f GB" from 2^30, "%d KB" (whole KiB plus one)
// below 2^20, otherwise "%.0f MB".
std::string human(int64_t bytes);

}  // namespace orvane
