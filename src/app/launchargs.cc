// The pure parts of a client start: command lines, the store address with its
// ticket, and the display-scaling flag words.
#include <algorithm>
#include <cctype>
#include <map>

#include "app/launch.h"
#include "core/format.h"
#include "core/quote.h"

namespace orvane::app {

// "Client.exe" is used when the config names no client.
std::string clientExe(const config::Config& cfg) { return cfg.ClientExe.empty() ? "Client.exe" : cfg.ClientExe; }

// authID is accepted but unused. The order is -vad_server, then "-p port" only when the port is
// above 0, then -vad_token and -vad_store, always present even when empty. For example, ("tok", 7,
// "tk", "srv", 9010, store) gives "-p 9010" and a store address ending in "?t=tk".
std::vector<std::string> LaunchArgs(const std::string& token, int64_t /*authID*/, const std::string& storeTicket,
                                    const std::string& gameServer, int64_t gamePort,
                                    const std::string& storeURL) {
  std::vector<std::string> args = {"-vad_server", gameServer};
  if (gamePort > 0) {
    args.push_back("-p");
    args.push_back(std::to_string(gamePort));
  }
  args.insert(args.end(), {"-vad_token", token, "-vad_store", StoreURLWithTicket(storeURL, storeTicket)});
  return args;
}

// The same port rule as LaunchArgs, so 0 and -5 both omit "-p".
std::vector<std::string> PlainLaunchArgs(const std::string& gameServer, int64_t gamePort) {
  std::vector<std::string> args = {"-i", gameServer};
  if (gamePort > 0) {
    args.push_back("-p");
    args.push_back(std::to_string(gamePort));
  }
  return args;
}

namespace {

// The has* flags tell an empty part from a missing one, so "x?" and "x" rebuild differently.
struct URL {
  std::string scheme;  // lower case
  std::string user;    // user information, without "@"
  bool hasUser = false;
  std::string host;  // host[:port] as written
  std::string path;
  std::string query;
  bool hasQuery = false;
  std::string fragment;
  bool hasFragment = false;
};

// Value of one hex digit in either case, or -1 for any other character.
int unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding of a query key or value ("+" is a blank); nothing when an
// escape is malformed.
std::optional<std::string> queryUnescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == '%') {
      // A '%' needs two more characters, so "%4" at the end or "%zz" makes the whole key or value
      // invalid.
      if (i + 2 >= s.size()) return std::nullopt;
      int a = unhex(s[i + 1]), b = unhex(s[i + 2]);
      if (a < 0 || b < 0) return std::nullopt;
      out.push_back(static_cast<char>(a * 16 + b));
      i += 2;
    } else if (s[i] == '+') {
      out.push_back(' ');
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// An absolute URL with an authority ("scheme://..."); nothing for anything
// this code does not handle, which leaves the address unchanged.
std::optional<URL> parseURL(std::string_view s) {
  // Any control character rejects the whole address, which the caller then returns unchanged.
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return std::nullopt;
  }
  URL u;
  // The scheme ends at the first colon; it must start with a letter, followed by letters, digits,
  // '+', '-' or '.'.
  size_t colon = s.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  for (size_t i = 0; i < colon; i++) {
    char c = s[i];
    bool ok = std::isalpha(static_cast<unsigned char>(c)) ||
              (i > 0 && (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'));
    if (!ok) return std::nullopt;
  }
  u.scheme = ToLowerASCII(s.substr(0, colon));
  std::string_view rest = s.substr(colon + 1);
  // The fragment is split off first, so a '?' inside the fragment stays part of it.
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    u.fragment = rest.substr(hash + 1);
    u.hasFragment = true;
    rest = rest.substr(0, hash);
  }
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    u.query = rest.substr(q + 1);
    u.hasQuery = true;
    rest = rest.substr(0, q);
  }
  // An authority is required: "mailto:x" or "https:/x" is refused.
  if (!rest.starts_with("//")) return std::nullopt;
  rest = rest.substr(2);
  // The authority runs to the first '/', and the path keeps that slash; with no slash the path is
  // empty and the query follows the host directly.
  size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  u.path = slash == std::string_view::npos ? "" : std::string(rest.substr(slash));
  // The last '@' separates the user information, so any '@' before it stays in the user part.
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    u.user = authority.substr(0, at);
    u.hasUser = true;
    authority = authority.substr(at + 1);
  }
  u.host = authority;
  return u;
}

// Host name (without port or brackets) and port text of "host[:port]";
// nothing when the port is not decimal.
std::optional<std::pair<std::string, std::string>> splitHost(std::string_view h) {
  // "[::1]:443" gives ("::1", "443"); otherwise the last colon splits, so "host:" gives an empty
  // port.
  std::string_view name = h, port;
  if (h.starts_with("[")) {
    size_t close = h.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    name = h.substr(1, close - 1);
    std::string_view after = h.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else if (size_t c = h.rfind(':'); c != std::string_view::npos) {
    name = h.substr(0, c);
    port = h.substr(c + 1);
  }
  // The port must be all digits; an empty port is allowed.
  for (char c : port) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
  }
  return std::make_pair(std::string(name), std::string(port));
}

}  // namespace

// The ticket is added only for a non-empty ticket on an https address with no user part, whose
// lower-cased host is in storeHosts and whose port is empty or 443; anything else comes back
// unchanged. The rebuilt address lowercases the scheme and keeps the host as written. For example,
// "?z=1&t=old&a=2&a=1&t=older" with ticket "new" becomes "?a=2&a=1&t=new&z=1".
std::string StoreURLWithTicket(const std::string& storeURL, const std::string& ticket) {
  if (ticket.empty()) return storeURL;
  auto u = parseURL(storeURL);
  if (!u) return storeURL;
  auto hp = splitHost(u->host);
  if (!hp) return storeURL;
  const std::string host = ToLowerASCII(hp->first);
  if (u->scheme != "https" || u->hasUser ||
      std::find(storeHosts.begin(), storeHosts.end(), host) == storeHosts.end() ||
      !(hp->second.empty() || hp->second == "443")) {
    return storeURL;
  }
  // The query as key -> values (in their order); malformed pairs are dropped.
  std::map<std::string, std::vector<std::string>> values;
  std::string_view q = u->query;
  while (!q.empty()) {
    size_t amp = q.find('&');
    std::string_view pair = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
    // Empty pairs (from "&&") and any pair containing ';' are dropped rather than passed on.
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    size_t eq = pair.find('=');
    auto key = queryUnescape(pair.substr(0, eq));
    // A key without '=' gets an empty value, so "k" is written back as "k=".
    auto val = queryUnescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (!key || !val) continue;
    values[*key].push_back(*val);
  }
  // Replaces every earlier "t" value; std::map then orders the keys by bytes.
  values["t"] = {ticket};
  std::string query;
  for (const auto& [k, vs] : values) {
    for (const auto& v : vs) {
      if (!query.empty()) query.push_back('&');
      query += QueryEscape(k) + "=" + QueryEscape(v);
    }
  }
  // The query always holds at least the ticket, so the '?' is always written.
  std::string out = u->scheme + "://" + u->host + u->path + "?" + query;
  if (u->hasFragment) out += "#" + u->fragment;
  return out;
}

// Splits the flag text on whitespace, drops "~" words, and notes HIGHDPIAWARE in any case as well
// as the DPIUNAWARE and GDIDPISCALING modes. It returns {value, delete, changed}. Nothing changes
// when the flag is wanted but already present or another mode is set, or when it is not wanted and
// absent. Otherwise the result is "~" plus the kept words, with HIGHDPIAWARE added when wanted, or
// a deletion when no word is left: "RUNASADMIN" wanted gives "~ RUNASADMIN HIGHDPIAWARE", and "~
// HIGHDPIAWARE" not wanted gives a deletion.
DPILayers dpiLayers(std::string_view current, bool want) {
  std::vector<std::string> kept;
  bool high = false, otherMode = false;
  size_t i = 0;
  while (i < current.size()) {
    while (i < current.size() && std::isspace(static_cast<unsigned char>(current[i]))) i++;
    size_t start = i;
    while (i < current.size() && !std::isspace(static_cast<unsigned char>(current[i]))) i++;
    // Only trailing whitespace was left.
    if (start == i) break;
    std::string word(current.substr(start, i - start));
    std::string upper = word;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The "~" marker is dropped here and written again as the first word of any rebuilt value.
    if (upper == "~") continue;
    if (upper == "HIGHDPIAWARE") {
      high = true;
      continue;
    }
    // These words are kept, and when one is present adding HIGHDPIAWARE is refused.
    if (upper == "DPIUNAWARE" || upper == "GDIDPISCALING") otherMode = true;
    kept.push_back(std::move(word));
  }
  if (want && (high || otherMode)) return {std::string(current), false, false};
  if (!want && !high) return {std::string(current), false, false};
  if (want) kept.push_back("HIGHDPIAWARE");
  // An empty word list can occur only when a HIGHDPIAWARE word is being removed, so current is
  // never empty here and the result always counts as changed.
  if (kept.empty()) return {"", true, !current.empty()};
  std::string value = "~";
  for (const auto& w : kept) value += " " + w;
  return {value, false, true};
}

}  // namespace orvane::app
