/*
 * Builds error values as shared immutable nodes whose identity is the node pointer. New makes a
 * fresh node, and Wrap makes a node that prefixes a step and keeps the cause. FromRecord hangs a
 * typed record on a node. cause() joins the two ways of reaching an inner error, so Is and As can
 * walk any mix of wraps and records. ErrnoError turns errno codes into messages that still match
 * the fixed errors.
 */
#include "core/error.h"

#include <cerrno>
#include <cstring>

namespace orvane {

const Error ErrNotExist = Error::New("file does not exist");
const Error ErrPermission = Error::New("permission denied");
const Error ErrExist = Error::New("file already exists");
const Error ErrNoSpace = Error::New("no space left on device");

Error Error::New(std::string message) {
  // A null cause, record and type: the chain ends here, and the new pointer is this error's
  // identity.
  return Error(std::make_shared<Node>(std::move(message), nullptr, nullptr, nullptr));
}

Error Error::Wrap(std::string_view step, const Error& cause) {
  std::string msg;
  // Example: step "fetch manifest" and cause "sample: fixed" give "fetch manifest: sample: fixed".
  msg.reserve(step.size() + 2 + cause.message().size());
  msg.append(step).append(": ").append(cause.message());
  return Error(std::make_shared<Node>(std::move(msg), std::make_shared<const Error>(cause), nullptr,
                                      nullptr));
}

const Error* Error::cause() const {
  // A Wrap cause comes first; otherwise the record's Unwrap supplies the next link.
  if (node_->cause) return node_->cause.get();
  if (node_->record) return node_->record->Unwrap();
  return nullptr;
}

bool Error::Is(const Error& target) const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    // Compares node pointers, not text, so two New calls with equal messages never match each
    // other.
    if (e->node_ == target.node_) return true;
  }
  return false;
}

namespace {
// An OS error that keeps the message of strerror but is recognised as the fixed
// error of its kind (ErrNotExist for ENOENT ...).
struct OSError : ErrorRecord {
  std::string text;
  Error kind;
  OSError(std::string t, Error k) : text(std::move(t)), kind(std::move(k)) {}
  std::string Message() const override { return text; }
  // Unwrapping to the fixed error lets Is(ErrNotExist) succeed while the message keeps the
  // system's wording.
  const Error* Unwrap() const override { return &kind; }
};

}  // namespace

std::string lowerFirst(std::string s) {
  // Only an ASCII capital is changed; any other first byte is left as it is.
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

Error ErrnoError(std::string_view op, int errnum) {
  std::string text = lowerFirst(std::strerror(errnum));
  // An empty op leaves just the system text; otherwise "open x" with ENOENT reads "open x: no such
  // file or directory".
  std::string msg = op.empty() ? text : std::string(op) + ": " + text;
  switch (errnum) {
    case ENOENT:
      return Error::FromRecord(OSError(std::move(msg), ErrNotExist));
    case EACCES:
    case EPERM:
      return Error::FromRecord(OSError(std::move(msg), ErrPermission));
    case EEXIST:
    case ENOTEMPTY:
      return Error::FromRecord(OSError(std::move(msg), ErrExist));
    case ENOSPC:
    case EDQUOT:
      return Error::FromRecord(OSError(std::move(msg), ErrNoSpace));
    default:
      // Other codes get a fresh identity, so they match none of the fixed errors.
      return Error::New(std::move(msg));
  }
}

}  // namespace orvane
