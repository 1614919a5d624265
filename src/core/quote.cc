#include "core/quote.h"

#include <cctype>

#include "core/utf8.h"

namespace orvane {

namespace {

// Go's unicode.IsPrint, close enough for the texts we quote: graphic runes and
// the ASCII space; control, format and separator runes other than space are
// not printable.
bool isPrint(char32_t r) {
  // ASCII controls and DEL are not printable; the rest of ASCII, space included, is.
  if (r < 0x20 || r == 0x7F) return false;
  if (r < 0x7F) return true;
  if (r >= 0x80 && r < 0xA0) return false;  // C1 controls
  if (r == 0xA0 || r == 0xAD) return false;  // no-break space, soft hyphen
  if (r >= 0x2000 && r <= 0x200F) return false;  // spaces and marks
  if (r >= 0x2028 && r <= 0x202F) return false;
  if (r >= 0x205F && r <= 0x206F) return false;
  if (r == 0x3000 || r == 0xFEFF) return false;
  if (r >= 0xFFF9 && r <= 0xFFFB) return false;
  if (r >= 0xE000 && r <= 0xF8FF) return false;  // private use
  if (r >= 0xF0000) return false;
  // Matches any rune whose low 16 bits are FFFE or FFFF, in every plane.
  if ((r & 0xFFFE) == 0xFFFE) return false;  // non-characters
  return true;
}

constexpr char kHex[] = "0123456789abcdef";

}  // namespace

void appendQuoted(std::string& out, std::string_view s) {
  out += '"';
  for (size_t i = 0; i < s.size();) {
    auto [r, n] = DecodeRune(s, i);
    // Only an invalid byte yields (0xFFFD, 1); a real U+FFFD in the text decodes with length 3 and
    // is kept. The raw byte is shown, so 0xFF becomes \xff.
    if (r == 0xFFFD && n == 1) {
      unsigned char c = static_cast<unsigned char>(s[i]);
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
      i += 1;
      continue;
    }
    i += n;
    switch (r) {
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\v': out += "\\v"; continue;
      case '\\': out += "\\\\"; continue;
      case '"': out += "\\\""; continue;
      default: break;
    }
    if (isPrint(r)) {
      AppendRune(out, r);
    } else if (r < 0x80 || (r < 0x100 && r < 0x20)) {
      out += "\\x";
      out += kHex[(r >> 4) & 15];
      out += kHex[r & 15];
    } else if (r < 0x10000) {
      out += "\\u";
      for (int sh = 12; sh >= 0; sh -= 4) out += kHex[(r >> sh) & 15];
    } else {
      out += "\\U";
      for (int sh = 28; sh >= 0; sh -= 4) out += kHex[(r >> sh) & 15];
    }
  }
  out += '"';
}

std::string Quote(std::string_view s) {
  std::string out;
  // Room for the text and its two quotes; escapes may still grow it.
  out.reserve(s.size() + 2);
  appendQuoted(out, s);
  return out;
}

std::string FormatList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ' ';
    out += items[i];
  }
  out += ']';
  return out;
}

std::string QueryEscape(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    // isalnum gets an unsigned char, so bytes above 0x7F are valid arguments to it.
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

}  // namespace orvane
