/*
 * Reads and writes the wrapper's settings file. readIni gives the file's bytes and whether it
 * exists. parse starts from Defaults and overrides each field whose key iniFile::get finds,
 * passing the raw value through the readers below. Save and SetReShade call iniFile::set only for
 * what differs and hand the new bytes to writeChanged, which makes the one-time backup before the
 * atomic replace; a failed backup stops the write.
 */
#include "ovd9/ovd9.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>

#include "core/casefold.h"
#include "core/file.h"
#include "core/format.h"
#include "core/utf8.h"
#include "ovd9/ini.h"

namespace orvane::ovd9 {

namespace fs = std::filesystem;

namespace {

std::string join(const std::string& dir, const char* name) { return (fs::path(dir) / name).string(); }

// Whether path can be examined (it exists, as whatever kind of file).
bool examinable(const std::string& path) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link counts as present; any error gives
  // false.
  auto st = fs::symlink_status(path, ec);
  return !ec && st.type() != fs::file_type::not_found;
}

const char* onOff(bool b) { return b ? "1" : "0"; }

// A decimal integer as strconv.Atoi reads one: an optional sign and digits.
std::optional<int64_t> atoi64(std::string_view s) {
  // from_chars takes a leading "-" but not "+", so one "+" is dropped by hand. "+-1" is refused,
  // since otherwise the "-" would still parse.
  if (s.starts_with('+')) {
    s.remove_prefix(1);
    if (s.starts_with('-')) return std::nullopt;
  }
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole string must be a number. Empty text, trailing bytes and values outside int64_t all
  // give nullopt, so "99999999999999999999" fails.
  if (s.empty() || ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<double> atof(std::string_view s) {
  if (s.starts_with('+')) {
    s.remove_prefix(1);
    if (s.starts_with('-')) return std::nullopt;
  }
  double v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// The content of "OVD9.ini" and whether the file exists; a read error other
// than a missing file fails.
Result<std::pair<std::string, bool>> readIni(const std::string& gameDir) {
  auto content = ReadFile(join(gameDir, kFileName));
  if (content) return std::pair{std::move(*content), true};
  // Only a missing file counts as empty; any other error, such as a folder in the file's place,
  // fails the read.
  if (!content.error().Is(ErrNotExist)) return Fail(content.error());
  return std::pair{std::string(), false};
}

// Writes the changed file: the backup first when the file existed.
Result<bool> writeChanged(const std::string& gameDir, std::string_view old, bool existed,
                          std::string_view data) {
  // A file that did not exist has no old bytes to keep. A failed backup returns before
  // writeAtomic, so the file stays as it was.
  if (existed) {
    if (auto st = backupOnce(gameDir, old); !st) {
      return Fail(Error::Wrap(Sprintf("back up %s", kFileName), st.error()));
    }
  }
  TRY(writeAtomic(join(gameDir, kFileName), data));
  return true;
}

}  // namespace

const std::vector<QualityChoice>& Qualities() {
  static const std::vector<QualityChoice> table = {
      {"Off", "Low"}, {"Balanced", "Medium"}, {"High", "High"}, {"Ultra", "Ultra"}};
  return table;
}

const std::vector<FpsChoice>& FpsCounters() {
  static const std::vector<FpsChoice> table = {{0, "Off"}, {2, "Compact"}, {1, "Detailed"}};
  return table;
}

const std::vector<int64_t>& UIScales() {
  static const std::vector<int64_t> table = [] {
    std::vector<int64_t> v;
    // 100, 125 and so on up to 400: thirteen scales.
    for (int64_t s = 100; s <= 400; s += 25) v.push_back(s);
    return v;
  }();
  return table;
}

bool Installed(const std::string& gameDir) {
  std::error_code ec;
  auto st = fs::status(join(gameDir, kWrapperName), ec);
  return !ec && fs::exists(st) && !fs::is_directory(st);
}

std::string normQuality(std::string_view v) {
  v = TrimSpace(v);
  for (const auto& q : Qualities()) {
    // The value must equal a table value, ignoring case, and the table's spelling is returned:
    // "ultra" gives "Ultra", while "Balanced ;x" matches nothing.
    if (EqualFold(v, q.Value)) return q.Value;
  }
  return "Off";
}

bool isAuto(std::string_view v) {
  v = TrimSpace(v);
  return v.empty() || v == "1.0" || EqualFold(v, "auto");
}

int64_t parseScale(std::string_view v) {
  v = TrimSpace(v);
  bool percent = false;
  if (v.ends_with('%')) {
    percent = true;
    v.remove_suffix(1);
  }
  auto f = atof(v);
  if (!f || !std::isfinite(*f) || *f <= 0) return 0;
  double x = *f;
  // Without "%", a number up to 4 is a factor and a larger one is already a percent. "1.25" gives
  // 125 and "125" stays 125; "5" stays 5 and then fails the range.
  if (!percent && x <= 4) x *= 100;
  // Adding 0.5 before truncating rounds to the nearest percent: 99.5 gives 100, and 400.4 gives
  // 400.9 and so 400. Checking x before the cast keeps the cast in range.
  x += 0.5;
  if (x < 100 || x >= 401) return 0;
  int64_t s = static_cast<int64_t>(x);
  return s >= 100 && s <= 400 ? s : 0;
}

int64_t parseFps(std::string_view v) {
  v = TrimSpace(v);
  if (EqualFold(v, "compact")) return 2;
  if (EqualFold(v, "detailed") || EqualFold(v, "on") || EqualFold(v, "true")) return 1;
  // An integer other than 0 and 2, such as 3 or -1, means detailed; text that is not an integer
  // means off.
  auto n = atoi64(v);
  if (!n || *n == 0) return 0;
  return *n == 2 ? 2 : 1;
}

std::string formatScale(int64_t percent) {
  char buf[48];
  // The whole part, then the remainder as two digits: 125 gives "1.25" and 100 gives "1.00".
  std::snprintf(buf, sizeof buf, "%lld.%02lld", static_cast<long long>(percent / 100),
                static_cast<long long>(percent % 100));
  return buf;
}

Settings parse(std::string_view content) {
  Settings s = Defaults();
  iniFile f = splitLines(content);
  if (auto [v, ok] = f.get("Graphics", "Quality"); ok) s.Quality = normQuality(v);
  if (auto [v, ok] = f.get("Graphics", "VSync"); ok)
    s.VSync = v == "1" || EqualFold(v, "on") || EqualFold(v, "true");
  if (auto [v, ok] = f.get("Graphics", "FpsCounter"); ok) s.FpsCounter = parseFps(v);
  // Only a value that is not automatic clears UIAuto; an unreadable one leaves UIScale at 0.
  if (auto [v, ok] = f.get("UIScale", "Scale"); ok && !isAuto(v)) {
    s.UIScale = parseScale(v);
    s.UIAuto = false;
  }
  // get trims the value, so " 1 " counts, but "true" does not.
  if (auto [v, ok] = f.get("ReShade", "Enabled"); ok) s.ReShade = v == "1";
  return s;
}

Result<Settings> Load(const std::string& gameDir) {
  auto [content, existed] = TRY(readIni(gameDir));
  if (!existed) return Defaults();
  return parse(content);
}

Settings Saved(const Settings& cur, const Settings& wanted) {
  Settings next = wanted;
  next.Quality = normQuality(wanted.Quality);
  // A frame-counter value other than 0 or 2 is stored as 1, which parseFps reads back as 1.
  next.FpsCounter = wanted.FpsCounter == 0 || wanted.FpsCounter == 2 ? wanted.FpsCounter : 1;
  if (wanted.UIAuto) {
    // An automatic scale has UIScale 0, as parse gives for a file that says "auto". An
    // out-of-range scale keeps both of cur's scale fields.
    next.UIScale = 0;
  } else if (wanted.UIScale < 100 || wanted.UIScale > 400) {
    next.UIAuto = cur.UIAuto;
    next.UIScale = cur.UIScale;
  }
  return next;
}

Result<bool> Save(const std::string& gameDir, const Settings& wanted) {
  auto [content, existed] = TRY(readIni(gameDir));
  if (!existed) {
    // A missing file may be created only in a folder that exists. content stays empty in that
    // case, so cur is Defaults.
    if (gameDir.empty() || !examinable(gameDir)) return Fail("the game is not installed yet");
  }
  Settings cur = parse(content);
  iniFile f = splitLines(content);

  const Settings next = Saved(cur, wanted);
  // Parsed values are compared, not text, so a line like "Quality = high" is left alone when High
  // is wanted.
  if (next.Quality != cur.Quality) f.set("Graphics", "Quality", next.Quality);
  if (next.VSync != cur.VSync) f.set("Graphics", "VSync", onOff(next.VSync));
  if (next.FpsCounter != cur.FpsCounter) f.set("Graphics", "FpsCounter", std::to_string(next.FpsCounter));
  if (next.UIAuto != cur.UIAuto || next.UIScale != cur.UIScale) {
    f.set("UIScale", "Scale", next.UIAuto ? "auto" : formatScale(next.UIScale));
  }
  if (next.ReShade != cur.ReShade) f.set("ReShade", "Enabled", onOff(next.ReShade));

  std::string out = bytes(f);
  // Unchanged bytes return false before any backup or write.
  if (out == content) return false;
  return writeChanged(gameDir, content, existed, out);
}

Result<bool> SetReShade(const std::string& gameDir, bool enabled) {
  auto [content, existed] = TRY(readIni(gameDir));
  iniFile f = splitLines(content);
  auto [v, found] = f.get("ReShade", "Enabled");
  // The trimmed raw value is compared, so "Enabled=true" is rewritten to "1" when enabling.
  if (found && v == onOff(enabled)) return false;
  if (!enabled && !found) return false;
  f.set("ReShade", "Enabled", onOff(enabled));
  return writeChanged(gameDir, content, existed, bytes(f));
}

Status backupOnce(const std::string& gameDir, std::string_view old) {
  const std::string bak = join(gameDir, kBackupName);
  // Anything at the backup name, even a folder, counts as a backup already made.
  if (examinable(bak)) return {};
  // Written whole under a name of its own, then linked into place: a link
  // never replaces an existing file, so of two writers racing here the first
  // backup stays, and no half-written backup can ever exist.
  TempFile t = TRY(TempFile::Create(gameDir, std::string(kBackupName) + ".*.tmp"));
  TRY(t.Write(old));
  TRY(t.Close());
  TRY(t.Chmod(kFilePerms));
  std::error_code ec;
  fs::create_hard_link(t.path(), bak, ec);
  // EEXIST means another writer linked its backup first; that backup is kept.
  if (!ec || ec.value() == EEXIST) return {};
  // A file system without hard links: rename, unless a backup appeared.
  if (examinable(bak)) return {};
  return t.Commit(bak);
}

Status writeAtomic(const std::string& path, std::string_view data) {
  std::string name = fs::path(path).filename().string();
  return WriteFileAtomic(path, data, name + ".*.tmp", kFilePerms);
}

}  // namespace orvane::ovd9
