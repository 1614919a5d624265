// The status line text of an HTTP answer ("404 Not Found"), for error messages
// that name the answer the way people know it.
#pragma once

#include <string>

namespace orvane::news {

// The standard reason phrase of code, or "" when the code has none.
const char* StatusText(int code);
// code, a blank and its reason phrase ("503 Service Unavailable"); the bare
// code followed by a blank when there is no phrase.
std::string StatusLine(int code);

}  // namespace orvane::news
