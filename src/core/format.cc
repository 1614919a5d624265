/*
 * Implements Go-style text helpers. DecodeRune and AppendRune convert between UTF-8 and code
 * points, and every other rune walk builds on them. They serve quoting, trimming and case mapping.
 * SprintfArgs scans a format, reads an optional precision and a verb, and hands each argument to
 * appendArg, which falls back to the default form for any verb a kind does not support. Alongside
 * these are time and duration formatting, a duration parser, a byte-size display and ASCII and
 * Unicode case helpers.
 */
#include "core/format.h"

#include <locale.h>
#include <wctype.h>

#include <cmath>
#include <cstdio>
#include <ctime>

namespace orvane {

// Returns the rune and its byte length; i must be below s.size(). Any malformed sequence gives
// (0xFFFD, 1), so callers can tell a bad byte from a real encoded U+FFFD, which has length 3.
std::pair<char32_t, size_t> DecodeRune(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return {c, 1};
  size_t n;
  char32_t r, min;
  if ((c & 0xE0) == 0xC0) {
    n = 2, r = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3, r = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4, r = c & 0x07, min = 0x10000;
  } else {
    return {0xFFFD, 1};
  }
  if (i + n > s.size()) return {0xFFFD, 1};
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return {0xFFFD, 1};
    r = (r << 6) | (b(i + k) & 0x3F);
  }
  // The bound min rejects overlong forms such as C0 80, which decodes to 0 below 0x80; surrogates
  // and values above the Unicode range are rejected too.
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return {0xFFFD, 1};
  return {r, n};
}

// Encodes r in the shortest form without checking it; callers pass only runes from DecodeRune or
// from the case mapping.
void AppendRune(std::string& out, char32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    // Example: 0xE9 gives 0xC0 | 0x03 = C3, then 0x80 | 0x29 = A9.
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

namespace {

// Go's unicode.IsPrint, close enough for the texts we quote: graphic runes and
// the ASCII space; control, format and separator runes other than space are
// not printable.
bool isPrint(char32_t r) {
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
  // This matches the last two code points of every plane, such as 0xFFFE and 0xFFFF.
  if ((r & 0xFFFE) == 0xFFFE) return false;  // non-characters
  return true;
}

const char kHex[] = "0123456789abcdef";

void appendQuoted(std::string& out, std::string_view s) {
  out += '"';
  for (size_t i = 0; i < s.size();) {
    auto [r, n] = DecodeRune(s, i);
    // An undecodable byte is shown as itself in hex, so 0xFF becomes \xff and no byte is lost.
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

void appendArg(std::string& out, const FmtArg& a, char verb, int prec) {
  using K = FmtArg::Kind;
  switch (verb) {
    case 'q':
      // A list is quoted element by element inside brackets: ["a" "b"].
      if (a.kind() == K::kList) {
        out += '[';
        for (size_t i = 0; i < a.list().size(); ++i) {
          if (i) out += ' ';
          appendQuoted(out, a.list()[i]);
        }
        out += ']';
      } else if (a.kind() == K::kString) {
        appendQuoted(out, a.str());
      } else {
        // Kinds other than strings and lists are printed in their default form.
        appendArg(out, a, 'v', -1);
      }
      return;
    case 'x':
      if (a.kind() == K::kString) {
        // A string prints its bytes as two lower-case hex digits each: "hi" gives 6869.
        for (unsigned char c : a.str()) {
          out += kHex[c >> 4];
          out += kHex[c & 15];
        }
        return;
      }
      if (a.kind() == K::kInt || a.kind() == K::kUint) {
        char buf[32];
        if (a.kind() == K::kInt) {
          int64_t v = a.i();
          std::snprintf(buf, sizeof buf, v < 0 ? "-%llx" : "%llx",
                        static_cast<unsigned long long>(v < 0 ? -static_cast<uint64_t>(v) : v));
        } else {
          std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(a.u()));
        }
        out += buf;
        return;
      }
      break;
    case 'f':
      if (a.kind() == K::kFloat || a.kind() == K::kInt || a.kind() == K::kUint) {
        double v = a.kind() == K::kFloat ? a.f()
                   : a.kind() == K::kInt ? static_cast<double>(a.i())
                                         : static_cast<double>(a.u());
        char buf[64];
        // Only %f uses the precision, and it defaults to 6 digits.
        std::snprintf(buf, sizeof buf, "%.*f", prec < 0 ? 6 : prec, v);
        out += buf;
        return;
      }
      break;
    default:
      break;
  }
  // The default form, reached by %v, by any unknown verb, or by a verb that does not fit the kind.
  switch (a.kind()) {
    case K::kString: out += a.str(); return;
    // A bool is stored as an integer, and any non-zero value prints true.
    case K::kBool: out += a.i() ? "true" : "false"; return;
    case K::kInt: out += std::to_string(a.i()); return;
    case K::kUint: out += std::to_string(a.u()); return;
    case K::kFloat: {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%g", a.f());
      out += buf;
      return;
    }
    // List elements are printed unquoted here: [a b].
    case K::kList: out += FormatList(a.list()); return;
  }
}

}  // namespace

std::string SprintfArgs(std::string_view f, const FmtArg* args, size_t n) {
  std::string out;
  out.reserve(f.size() + 16 * n);
  size_t argi = 0;
  for (size_t i = 0; i < f.size(); ++i) {
    char c = f[i];
    // A lone trailing % is copied as it is.
    if (c != '%' || i + 1 >= f.size()) {
      out += c;
      continue;
    }
    ++i;
    if (f[i] == '%') {
      out += '%';
      continue;
    }
    int prec = -1;
    // Only a precision ".N" is parsed; width and flags are not supported.
    if (f[i] == '.') {
      prec = 0;
      ++i;
      while (i < f.size() && f[i] >= '0' && f[i] <= '9') prec = prec * 10 + (f[i++] - '0');
      // A precision at the very end of the format has no verb, so it is dropped.
      if (i >= f.size()) break;
    }
    char verb = f[i];
    // Example: "%d" with no argument left writes %!d(MISSING); surplus arguments are ignored.
    if (argi >= n) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    appendArg(out, args[argi++], verb, prec);
  }
  return out;
}

std::string Quote(std::string_view s) {
  std::string out;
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

std::string FormatRFC3339UTCMillis(std::chrono::system_clock::time_point t) {
  // Flooring keeps the millisecond part between 0 and 999, even before the epoch; 45 ms gives
  // ".045Z".
  auto whole = std::chrono::floor<std::chrono::seconds>(t);
  std::time_t secs = std::chrono::system_clock::to_time_t(whole);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t - whole).count();
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  char out[80];
  std::snprintf(out, sizeof out, "%s.%03dZ", buf, static_cast<int>(ms));
  return out;
}

std::string FormatRFC3339Local(std::chrono::system_clock::time_point t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  time_t secs = static_cast<time_t>(ns / 1000000000);
  long frac = static_cast<long>(ns % 1000000000);
  // Example: -1 ns gives secs -1 and a fraction of 999999999.
  if (frac < 0) frac += 1000000000, --secs;
  struct tm tmv;
  localtime_r(&secs, &tmv);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tmv);
  std::string out = buf;
  if (frac) {
    char f[16];
    std::snprintf(f, sizeof f, ".%09ld", frac);
    std::string fs = f;
    while (fs.back() == '0') fs.pop_back();
    out += fs;
  }
  long off = tmv.tm_gmtoff;
  if (off == 0) {
    out += 'Z';
  } else {
    char o[32];
    long a = off < 0 ? -off : off;
    // Example: an offset of 19800 s gives "+05:30"; a zero offset prints "Z" instead.
    std::snprintf(o, sizeof o, "%c%02ld:%02ld", off < 0 ? '-' : '+', a / 3600, (a / 60) % 60);
    out += o;
  }
  return out;
}

std::optional<std::chrono::nanoseconds> ParseDuration(std::string_view s) {
  // Mirrors Go's time.ParseDuration: [-+]?([0-9]*(\.[0-9]*)?[a-z]+)+, or "0".
  if (s.empty()) return std::nullopt;
  bool neg = false;
  if (s[0] == '-' || s[0] == '+') {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // A bare "0" is the only text accepted without a unit.
  if (s == "0") return std::chrono::nanoseconds(0);
  if (s.empty()) return std::nullopt;
  long double total = 0;
  while (!s.empty()) {
    size_t i = 0;
    long double whole = 0, frac = 0, scale = 1;
    bool digits = false;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') whole = whole * 10 + (s[i++] - '0'), digits = true;
    if (i < s.size() && s[i] == '.') {
      ++i;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        frac = frac * 10 + (s[i++] - '0');
        scale *= 10;
        digits = true;
      }
    }
    if (!digits) return std::nullopt;
    size_t u = i;
    while (u < s.size() && s[u] != '.' && (s[u] < '0' || s[u] > '9')) ++u;
    std::string_view unit = s.substr(i, u - i);
    long double mult;
    if (unit == "ns") mult = 1;
    else if (unit == "us" || unit == "\xC2\xB5s" || unit == "\xCE\xBCs") mult = 1e3;
    else if (unit == "ms") mult = 1e6;
    else if (unit == "s") mult = 1e9;
    else if (unit == "m") mult = 60e9;
    else if (unit == "h") mult = 3600e9;
    else return std::nullopt;
    // Example: "1h30m" gives 3600e9 + 30 × 60e9 = 5.4e12 ns, and "1.5s" gives (1 + 5/10) × 1e9.
    total += (whole + frac / scale) * mult;
    // The sum is kept in long double so that exceeding the int64 range can be detected before the
    // conversion below.
    if (total > 9223372036854775807.0L) return std::nullopt;
    s.remove_prefix(u);
  }
  auto v = static_cast<int64_t>(total);
  return std::chrono::nanoseconds(neg ? -v : v);
}

std::string FormatDuration(std::chrono::nanoseconds d) {
  int64_t v = d.count();
  if (v == 0) return "0s";
  std::string sign = v < 0 ? "-" : "";
  // The magnitude is taken as unsigned, so the most negative value does not overflow.
  uint64_t u = v < 0 ? -static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  auto fracText = [](uint64_t whole, uint64_t frac, int digits) {
    std::string s = std::to_string(whole);
    if (frac) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "%0*llu", digits, static_cast<unsigned long long>(frac));
      std::string f = buf;
      while (!f.empty() && f.back() == '0') f.pop_back();
      s += "." + f;
    }
    return s;
  };
  // Example: 1500 ns gives 1.5 followed by the micro unit, and 2500000 ns gives "2.5ms".
  if (u < 1000) return sign + std::to_string(u) + "ns";
  if (u < 1000000) return sign + fracText(u / 1000, u % 1000, 3) + "\xC2\xB5s";
  if (u < 1000000000) return sign + fracText(u / 1000000, u % 1000000, 6) + "ms";
  uint64_t secs = u / 1000000000, ns = u % 1000000000;
  std::string out = sign;
  if (secs >= 3600) out += std::to_string(secs / 3600) + "h";
  // Hours and minutes appear only once reached: 90 s gives "1m30s", and 3661.5 s gives "1h1m1.5s".
  if (secs >= 60) out += std::to_string((secs / 60) % 60) + "m";
  out += fracText(secs % 60, ns, 9) + "s";
  return out;
}

std::string human(int64_t n) {
  char buf[64];
  if (n >= (int64_t{1} << 30)) {
    std::snprintf(buf, sizeof buf, "%.2f GB", static_cast<double>(n) / static_cast<double>(1 << 30));
  } else if (n < (int64_t{1} << 20)) {
    // Example: 0 gives "1 KB", and 1536 gives 1 + 1 = "2 KB".
    std::snprintf(buf, sizeof buf, "%lld KB", static_cast<long long>(n / 1024 + 1));
  } else {
    // Example: 1.5 MiB gives "2 MB" after %.0f rounding.
    std::snprintf(buf, sizeof buf, "%.0f MB", static_cast<double>(n) / static_cast<double>(1 << 20));
  }
  return buf;
}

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
bool isSpaceRune(char32_t r) {
  return r == ' ' || (r >= '\t' && r <= '\r') || r == 0x85 || r == 0xA0 || r == 0x1680 ||
         (r >= 0x2000 && r <= 0x200A) || r == 0x2028 || r == 0x2029 || r == 0x202F ||
         r == 0x205F || r == 0x3000;
}
}  // namespace

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty()) {
    auto [r, n] = DecodeRune(s, 0);
    // The trim stops at the first undecodable byte as well as at the first non-space rune.
    if ((r == 0xFFFD && n == 1) || !isSpaceRune(r)) break;
    s.remove_prefix(n);
  }
  while (!s.empty()) {
    size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    auto [r, n] = DecodeRune(s, start);
    // A rune that does not end exactly at the end, such as a stray continuation byte, stops the
    // trim; the result is a view into the caller's text.
    if (start + n != s.size() || (r == 0xFFFD && n == 1) || !isSpaceRune(r)) break;
    s.remove_suffix(n);
  }
  return s;
}

namespace {
locale_t utf8Locale() {
  // Created once, on first use; if newlocale fails it returns 0, and mapRunes then keeps non-ASCII
  // runes unchanged.
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return loc;
}
}  // namespace

namespace {
// Maps every rune of s through fn (ASCII letters lower-cased directly); invalid
// UTF-8 bytes are kept as they are.
template <class F>
std::string mapRunes(std::string_view s, F fn) {
  std::string out;
  out.reserve(s.size());
  locale_t loc = utf8Locale();
  for (size_t i = 0; i < s.size();) {
    auto [r, n] = DecodeRune(s, i);
    // Bad bytes are copied raw, so invalid input passes through and does not turn into U+FFFD.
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
  // Upper-casing first brings forms such as ς and σ both to Σ, and lower-casing then gives σ for
  // both.
  return mapRunes(s, [](wint_t r, locale_t loc) { return towlower_l(towupper_l(r, loc), loc); });
}

std::string ToLowerUnicode(std::string_view s) {
  return mapRunes(s, [](wint_t r, locale_t loc) { return towlower_l(r, loc); });
}

// Both sides are folded in full before comparing; raw bytes that are not valid UTF-8 must match
// exactly.
bool EqualFold(std::string_view a, std::string_view b) { return FoldCase(a) == FoldCase(b); }

}  // namespace orvane
