// Errors whose text puts the wrapped cause first ("<cause>: <detail>") while the
// cause stays reachable for Is() and As(): the "%w: detail" form.
#pragma once

#include <string>
#include <utility>

#include "core/error.h"

namespace orvane {

namespace detail {
struct SuffixError : ErrorRecord {
  Error cause;
  std::string text;
  SuffixError(Error c, std::string t) : cause(std::move(c)), text(std::move(t)) {}
  std::string Message() const override { return text; }
  const Error* Unwrap() const override { return &cause; }
};
}  // namespace detail

// An error reading "<cause's text><detail>" (detail usually begins with ": ")
// that wraps cause.
inline Error WrapSuffix(const Error& cause, std::string_view detail) {
  std::string text = cause.message();
  text.append(detail);
  return Error::FromRecord(detail::SuffixError(cause, std::move(text)));
}

}  // namespace orvane
