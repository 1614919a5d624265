// The fixed errors of a transfer, recognised by identity through any wrapping.
#pragma once

#include "core/error.h"

namespace orvane::net {

// "download stalled": a body delivered no byte for the client's StallTimeout.
extern const Error ErrStalled;
// "timeout awaiting response headers": the client's ResponseHeaderTimeout passed
// after the request was sent.
extern const Error ErrHeaderTimeout;
// "request time-out exceeded": the client's whole-request Timeout passed.
extern const Error ErrTimeout;

}  // namespace orvane::net
