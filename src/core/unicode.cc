/*
 * Lower-cases UTF-8 text rune by rune: ASCII by arithmetic, other runes through towlower_l in a
 * C.UTF-8 locale, and bytes that do not decode are copied unchanged.
 */
#include "core/unicode.h"

#include <locale.h>
#include <wctype.h>

#include "core/format.h"

namespace orvane {

std::string ToLowerUnicode(std::string_view s) {
  // Created once, on the first call; when the locale is unavailable, runes above ASCII are kept as
  // they are.
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    auto [r, n] = DecodeRune(s, i);
    if (r == 0xFFFD && n == 1) {
      out += s[i++];
      continue;
    }
    i += n;
    if (r < 0x80) {
      out += static_cast<char>(r >= 'A' && r <= 'Z' ? r - 'A' + 'a' : r);
    } else if (loc) {
      AppendRune(out, static_cast<char32_t>(towlower_l(static_cast<wint_t>(r), loc)));
    } else {
      AppendRune(out, r);
    }
  }
  return out;
}

}  // namespace orvane
