// Text helpers in the forms the system writes, gathered for the modules that
// include them in one go: Go-style formatting (sprintf.h), quoting (quote.h),
// times and durations (timefmt.h), letter case (casefold.h) and UTF-8 runes
// (utf8.h).
#pragma once

#include "core/casefold.h"
#include "core/quote.h"
#include "core/sprintf.h"
#include "core/timefmt.h"
#include "core/utf8.h"
