// Error values: a message with an optional cause, wrapped with a step prefix
// ("fetch manifest: <cause>"), fixed errors recognised by identity through any
// depth of wrapping, and error records that carry fields of their own.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>

namespace orvane {

class Error;

// Base of error records: a type with fields of its own (a version that was being
// published, a step that failed) that still reads as one message and unwraps to
// a cause. Derive from it and build the Error with Error::FromRecord.
struct ErrorRecord {
  virtual ~ErrorRecord() = default;
  virtual std::string Message() const = 0;
  // The wrapped cause, if any. Is() and As() continue the search through it.
  virtual const Error* Unwrap() const { return nullptr; }
};

class Error {
 public:
  // A fresh error with its own identity. Fixed errors are made once, kept as
  // named constants, and tested with Is().
  static Error New(std::string message);
  // "<step>: <cause>", keeping cause (and so its identity) reachable.
  static Error Wrap(std::string_view step, const Error& cause);
  // An error whose message and cause come from a record of type T.
  template <class T>
  static Error FromRecord(T record) {
    static_assert(std::is_base_of_v<ErrorRecord, T>);
    auto rec = std::make_shared<T>(std::move(record));
    return Error(std::make_shared<Node>(rec->Message(), nullptr, rec, &typeid(T)));
  }

  // The whole text, prefixes included.
  const std::string& message() const { return node_->message; }
  // The cause that Wrap kept, or the record's cause; null when there is none.
  const Error* cause() const;
  // True when this error, or any error reached by unwrapping, is target
  // (the same fixed error, not merely the same text).
  bool Is(const Error& target) const;
  // The first record of type T on the chain, or null.
  template <class T>
  const T* As() const {
    for (const Error* e = this; e != nullptr; e = e->cause()) {
      if (e->node_->record && *e->node_->type == typeid(T)) {
        return static_cast<const T*>(e->node_->record.get());
      }
    }
    return nullptr;
  }

 private:
  struct Node {
    Node(std::string m, std::shared_ptr<const Error> c, std::shared_ptr<const ErrorRecord> r,
         const std::type_info* t)
        : message(std::move(m)), cause(std::move(c)), record(std::move(r)), type(t) {}
    std::string message;
    std::shared_ptr<const Error> cause;
    std::shared_ptr<const ErrorRecord> record;
    const std::type_info* type;
  };
  explicit Error(std::shared_ptr<const Node> n) : node_(std::move(n)) {}
  std::shared_ptr<const Node> node_;
};

// Result of an operation that may fail.
template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected<Error>(Error::New(std::move(message)));
}
inline std::unexpected<Error> Wrapped(std::string_view step, const Error& cause) {
  return std::unexpected<Error>(Error::Wrap(step, cause));
}
// An Error from an errno value, in the system's own words ("open x: no such file
// or directory"), recognised as ErrNotExist, ErrPermission or ErrExist where the
// code is one of those.
// s with its first letter in lower case: the system's error texts read in
// lower case inside our messages ("no such file or directory").
std::string lowerFirst(std::string s);

Error ErrnoError(std::string_view op, int errnum);

// Common fixed errors, mapped once from the OS codes.
extern const Error ErrNotExist;    // "file does not exist"
extern const Error ErrPermission;  // "permission denied"
extern const Error ErrExist;       // "file already exists"
extern const Error ErrNoSpace;     // "no space left on device" (also a full quota)

namespace detail {
template <class T>
T TryValue(std::expected<T, Error>&& r) {
  return std::move(*r);
}
template <class T>
T TryValue(std::expected<T, Error>& r) {
  return std::move(*r);
}
inline void TryValue(std::expected<void, Error>&) {}
inline void TryValue(std::expected<void, Error>&&) {}
}  // namespace detail

}  // namespace orvane

// TRY(expr): evaluates a Result<T> (or Status); on failure returns its error from
// the enclosing function, else yields the value.
#define ORVANE_TRY_CAT2(a, b) a##b
#define ORVANE_TRY_CAT(a, b) ORVANE_TRY_CAT2(a, b)
#define TRY(expr)                                                        \
  ({                                                                     \
    auto&& ORVANE_TRY_CAT(try_r_, __LINE__) = (expr);                    \
    if (!ORVANE_TRY_CAT(try_r_, __LINE__))                               \
      return std::unexpected(std::move(ORVANE_TRY_CAT(try_r_, __LINE__).error())); \
    ::orvane::detail::TryValue(ORVANE_TRY_CAT(try_r_, __LINE__));         \
  })
// TRY_WRAP(step, expr): the same, wrapping the error as "step: cause".
#define TRY_WRAP(step, expr)                                             \
  ({                                                                     \
    auto&& ORVANE_TRY_CAT(try_r_, __LINE__) = (expr);                    \
    if (!ORVANE_TRY_CAT(try_r_, __LINE__))                               \
      return std::unexpected(::orvane::Error::Wrap((step), ORVANE_TRY_CAT(try_r_, __LINE__).error())); \
    ::orvane::detail::TryValue(ORVANE_TRY_CAT(try_r_, __LINE__));         \
  })
