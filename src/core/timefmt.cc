/*
 * Formats system_clock times as RFC 3339 text, either in UTC with milliseconds or in the local
 * zone with a trimmed nanosecond fraction. It also converts Go-style duration text to and from
 * nanoseconds. The formatters pass whole seconds to gmtime_r or localtime_r and strftime, then
 * append the fraction and zone themselves. ParseDuration sums number-unit pairs in long double,
 * and FormatDuration picks the largest fitting unit.
 */
#include "core/timefmt.h"

#include <cstdint>
#include <cstdio>
#include <ctime>

namespace orvane {

std::string FormatRFC3339UTCMillis(std::chrono::system_clock::time_point t) {
  // floor, not truncation, keeps the remainder non-negative before the epoch: -1 ms gives second
  // -1 plus 999 ms, printed as 23:59:59.999.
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
  // Integer division truncates toward zero, so a negative remainder borrows one second: -1 ns
  // becomes second -1 with fraction 999999999.
  if (frac < 0) frac += 1000000000, --secs;
  struct tm tmv;
  localtime_r(&secs, &tmv);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tmv);
  std::string out = buf;
  // Nine digits with trailing zeros cut, so 500000000 ns gives ".5"; a zero fraction prints
  // nothing.
  if (frac) {
    char f[16];
    std::snprintf(f, sizeof f, ".%09ld", frac);
    std::string fs = f;
    while (fs.back() == '0') fs.pop_back();
    out += fs;
  }
  // tm_gmtoff is the offset east of UTC in seconds; any zone at offset zero prints Z, never
  // +00:00.
  long off = tmv.tm_gmtoff;
  if (off == 0) {
    out += 'Z';
  } else {
    char o[32];
    long a = off < 0 ? -off : off;
    // Leftover seconds of an offset are dropped; 3600 gives +01:00 and -19800 gives -05:30.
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
  // A bare 0, signed or not, is the only number allowed without a unit.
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
    // Each part needs a digit before or after its dot, so ".s" and a leading unit fail.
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
    total += (whole + frac / scale) * mult;
    // Past the int64 range the text is rejected rather than overflowing the cast below.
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
  // Unsigned negation gives the magnitude even for the most negative count.
  uint64_t u = v < 0 ? -static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  // The fraction is zero-padded to digits and stripped of trailing zeros: whole 1, frac 500 and 3
  // digits give "1.5".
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
  if (u < 1000) return sign + std::to_string(u) + "ns";
  if (u < 1000000) return sign + fracText(u / 1000, u % 1000, 3) + "\xC2\xB5s";
  if (u < 1000000000) return sign + fracText(u / 1000000, u % 1000000, 6) + "ms";
  uint64_t secs = u / 1000000000, ns = u % 1000000000;
  std::string out = sign;
  // Minutes appear whenever there is at least one, so 3600 s prints "1h0m0s" and 5400 s prints
  // "1h30m0s".
  if (secs >= 3600) out += std::to_string(secs / 3600) + "h";
  if (secs >= 60) out += std::to_string((secs / 60) % 60) + "m";
  out += fracText(secs % 60, ns, 9) + "s";
  return out;
}

}  // namespace orvane
