/*
 * Implements a Go-like Sprintf. SprintfArgs scans the format, copies plain text, handles %% and an
 * optional .N precision, and hands each verb with the next FmtArg to appendArg. appendArg treats
 * only %q, %x and %f specially. Any other verb, or one of these applied to a kind it does not
 * handle, falls through to that kind's plain %v text. human turns byte counts into KB, MB or GB
 * text.
 */
#include "core/sprintf.h"

#include <cstdio>

#include "core/quote.h"

namespace orvane {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// prec is -1 when the format gave no precision; only %f reads it.
void appendArg(std::string& out, const FmtArg& a, char verb, int prec) {
  using K = FmtArg::Kind;
  switch (verb) {
    case 'q':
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
        // %q of a number or bool prints it as %v, without quotes.
        appendArg(out, a, 'v', -1);
      }
      return;
    case 'x':
      if (a.kind() == K::kString) {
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
          // The magnitude is taken in unsigned arithmetic so INT64_MIN works too; -255 prints as
          // "-ff".
          std::snprintf(buf, sizeof buf, v < 0 ? "-%llx" : "%llx",
                        static_cast<unsigned long long>(v < 0 ? -static_cast<uint64_t>(v) : v));
        } else {
          std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(a.u()));
        }
        out += buf;
        return;
      }
      // %x of a float, bool or list falls through to the plain text below.
      break;
    case 'f':
      if (a.kind() == K::kFloat || a.kind() == K::kInt || a.kind() == K::kUint) {
        double v = a.kind() == K::kFloat ? a.f()
                   : a.kind() == K::kInt ? static_cast<double>(a.i())
                                         : static_cast<double>(a.u());
        char buf[64];
        // No precision means six digits, as with C's %f.
        std::snprintf(buf, sizeof buf, "%.*f", prec < 0 ? 6 : prec, v);
        out += buf;
        return;
      }
      break;
    default:
      break;
  }
  switch (a.kind()) {
    case K::kString: out += a.str(); return;
    case K::kBool: out += a.i() ? "true" : "false"; return;
    case K::kInt: out += std::to_string(a.i()); return;
    case K::kUint: out += std::to_string(a.u()); return;
    case K::kFloat: {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%g", a.f());
      out += buf;
      return;
    }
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
    // A lone '%' at the very end of the format is copied as it is.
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
    if (f[i] == '.') {
      prec = 0;
      ++i;
      while (i < f.size() && f[i] >= '0' && f[i] <= '9') prec = prec * 10 + (f[i++] - '0');
      // A format that ends right after "%." or its digits stops here and writes nothing for that
      // directive.
      if (i >= f.size()) break;
    }
    char verb = f[i];
    // Only too few arguments are reported; arguments beyond the last verb are silently ignored.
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

// 2^30 bytes and more print as GB with two decimals, and below 2^20 as whole KiB plus one. Counts
// in between print as rounded MB. For example, 0 gives 1 KB and 1024 gives 2 KB, while 1073741823
// is 1023.999... MB, which %.0f rounds to 1024 MB.
std::string human(int64_t n) {
  char buf[64];
  if (n >= (int64_t{1} << 30)) {
    std::snprintf(buf, sizeof buf, "%.2f GB", static_cast<double>(n) / static_cast<double>(1 << 30));
  } else if (n < (int64_t{1} << 20)) {
    std::snprintf(buf, sizeof buf, "%lld KB", static_cast<long long>(n / 1024 + 1));
  } else {
    std::snprintf(buf, sizeof buf, "%.0f MB", static_cast<double>(n) / static_cast<double>(1 << 20));
  }
  return buf;
}

}  // namespace orvane
