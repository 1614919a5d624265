#include "core/casefold.h"

#include <locale.h>
#include <wctype.h>

#include "core/utf8.h"

namespace orvane {

std::string ToLowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

namespace {
locale_t utf8Locale() {
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return loc;
}

// Maps every rune of s through fn (ASCII letters lower-cased directly); invalid
// UTF-8 bytes are kept as they are.
template <class F>
std::string mapRunes(std::string_view s, F fn) {
  std::string out;
  out.reserve(s.size());
  locale_t loc = utf8Locale();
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
      AppendRune(out, static_cast<char32_t>(fn(static_cast<wint_t>(r), loc)));
    } else {
      AppendRune(out, r);
    }
  }
  return out;
}
}  // namespace

std::string FoldCase(std::string_view s) {
  return mapRunes(s, [](wint_t r, locale_t loc) { return towlower_l(towupper_l(r, loc), loc); });
}

std::string ToLowerUnicode(std::string_view s) {
  return mapRunes(s, [](wint_t r, locale_t loc) { return towlower_l(r, loc); });
}

bool EqualFold(std::string_view a, std::string_view b) {
  // The fold of an ASCII text is the text with its letters lower-cased: two
  // of them compare without building their folds.
  auto ascii = [](std::string_view s) {
    for (char c : s) {
      if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
  };
  if (ascii(a) && ascii(b)) return EqualFoldASCII(a, b);
  return FoldCase(a) == FoldCase(b);
}

}  // namespace orvane
