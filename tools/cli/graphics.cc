/*
 * Implements the graphics and video commands of the command-line tool. RunGraphics reads the
 * wrapper settings through the engine and applies every --set to a copy with applySet. It saves
 * the copy only when every entry is valid and the wrapper is present, then reads the settings back
 * and prints them as text or JSON. RunVideo checks --size and --fullscreen before touching any
 * file, loads the game's video options through mco (using defaults when they cannot be read),
 * saves the merged values, reloads them and prints them. The exit status is 0 on success, 1 when a
 * read or write fails and kUsageError for a bad argument.
 */
#include "graphics.h"

#include <charconv>
#include <cstdio>

#include "app/graphics.h"
#include "core/casefold.h"
#include "core/format.h"
#include "mco/mco.h"
#include "ovd9/ovd9.h"

namespace orvane::cli {
namespace {

// Exit status for a malformed argument, kept apart from 1, which means a failed read or write.
constexpr int kUsageError = 2;

// Parses a whole decimal integer. from_chars must consume every character, so "12x", "" and "+5"
// give nothing, and an out-of-range value gives nothing through its error code. A leading minus is
// accepted ("-5" gives -5), so callers must bound the result.
std::optional<int64_t> number(std::string_view s) {
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// Case-insensitive ASCII match against two fixed word lists: "ON" gives true, "No" gives false,
// and anything else, such as "2", gives nothing.
std::optional<bool> onOff(std::string_view v) {
  for (const char* t : {"on", "true", "1", "yes"}) {
    if (EqualFoldASCII(v, t)) return true;
  }
  for (const char* f : {"off", "false", "0", "no"}) {
    if (EqualFoldASCII(v, f)) return false;
  }
  return std::nullopt;
}

const char* onOffText(bool b) { return b ? "on" : "off"; }

void printJSON(const nlohmann::ordered_json& j) { std::printf("%s\n", j.dump(2).c_str()); }

// Applies one "key=value" to s; false (after saying why) when it is wrong.
bool applySet(ovd9::Settings& s, const std::string& set) {
  // Splits at the first '=' so the value may itself contain '=': "quality=a=b" has the key
  // "quality" and the value "a=b".
  size_t eq = set.find('=');
  if (eq == std::string::npos) {
    std::fprintf(stderr, "vesk: --set wants KEY=VALUE, got %s\n", Quote(set).c_str());
    return false;
  }
  const std::string key = set.substr(0, eq), value = set.substr(eq + 1);
  // Prints the key, the quoted value and what was wanted, then returns false so each branch can
  // return its result directly.
  auto bad = [&](const char* want) {
    std::fprintf(stderr, "vesk: %s: %s is not %s\n", key.c_str(), Quote(value).c_str(), want);
    return false;
  };
  // Keys match without regard to case. The value may match either a quality's stored value or its
  // label, and the stored value is what gets written.
  if (EqualFoldASCII(key, "quality")) {
    for (const auto& q : ovd9::Qualities()) {
      if (EqualFold(value, q.Value) || EqualFold(value, q.Label)) {
        s.Quality = q.Value;
        return true;
      }
    }
    return bad("a quality (Off, Balanced, High, Ultra or the labels Low, Medium)");
  }
  if (EqualFoldASCII(key, "vsync") || EqualFoldASCII(key, "reshade")) {
    auto b = onOff(value);
    if (!b) return bad("on or off");
    (EqualFoldASCII(key, "vsync") ? s.VSync : s.ReShade) = *b;
    return true;
  }
  if (EqualFoldASCII(key, "fpsCounter") || EqualFoldASCII(key, "fps")) {
    for (const auto& f : ovd9::FpsCounters()) {
      // The label is compared without regard to case, but the number only as its exact decimal
      // text: "2" matches a value of 2, while "02" does not.
      if (EqualFold(value, f.Label) || value == std::to_string(f.Value)) {
        s.FpsCounter = f.Value;
        return true;
      }
    }
    return bad("a frame counter (off, compact, detailed or 0, 2, 1)");
  }
  if (EqualFoldASCII(key, "uiScale")) {
    if (EqualFoldASCII(value, "auto")) {
      s.UIAuto = true;
      s.UIScale = 0;
      return true;
    }
    std::string_view v = value;
    // One trailing percent sign is allowed: "150%" and "150" both give 150, which must then appear
    // exactly in the UIScales list.
    if (v.ends_with('%')) v.remove_suffix(1);
    auto n = number(v);
    const auto& scales = ovd9::UIScales();
    if (!n || std::find(scales.begin(), scales.end(), *n) == scales.end()) {
      return bad("auto or a scale from 100 to 400 in steps of 25");
    }
    s.UIAuto = false;
    s.UIScale = *n;
    return true;
  }
  std::fprintf(stderr, "vesk: unknown setting %s (quality, vsync, fpsCounter, uiScale, reshade)\n",
               Quote(key).c_str());
  return false;
}

// Shows a known quality as "value (label)"; a quality string that is not in the list is shown as
// it stands.
std::string label(const ovd9::Settings& s) {
  for (const auto& q : ovd9::Qualities()) {
    if (q.Value == s.Quality) return q.Value + " (" + q.Label + ")";
  }
  return s.Quality;
}

// Gives the label of a known frame-counter value, or else the number itself.
std::string fpsLabel(int64_t v) {
  for (const auto& f : ovd9::FpsCounters()) {
    if (f.Value == v) return f.Label;
  }
  return std::to_string(v);
}

}  // namespace

int RunGraphics(app::App& engine, const std::vector<std::string>& sets, bool json) {
  const std::string& dir = engine.Config.GameDir;
  // Engine notes go to standard error, so standard output carries only the settings or the JSON.
  engine.OnNote = [](const std::string& note) { std::fprintf(stderr, "%s\n", note.c_str()); };
  app::GraphicsInfo g = engine.Graphics();
  // Every --set is applied to a copy before anything is written, so one bad entry returns
  // kUsageError and leaves the file untouched.
  if (!sets.empty()) {
    ovd9::Settings wanted = g.Settings;
    for (const auto& s : sets) {
      if (!applySet(wanted, s)) return kUsageError;
    }
    // This check comes after the sets are parsed, so a wrong key or value is still reported as a
    // usage error when the wrapper is absent.
    if (!g.Available) {
      std::fprintf(stderr, "vesk: the graphics wrapper is not installed (no %s in %s): nothing to change\n",
                   ovd9::kWrapperName, dir.c_str());
      return 1;
    }
    // A successful result carries a flag that selects the "saved" or the "unchanged" message
    // below.
    auto written = engine.SaveGraphics(wanted);
    if (!written) {
      std::fprintf(stderr, "vesk: Could not save the graphics settings: %s\n",
                   written.error().message().c_str());
      return 1;
    }
    std::fprintf(stderr, "%s\n", *written ? "graphics settings saved" : "graphics settings unchanged");
    // Reads the settings back, so the printout shows what the file now holds rather than the
    // requested values.
    g = engine.Graphics();
  }
  if (json) {
    printJSON(app::ToJSON(g));
    return 0;
  }
  const ovd9::Settings& s = g.Settings;
  std::printf("game folder:  %s\n", dir.c_str());
  std::printf("wrapper:      %s\n", g.Available ? "installed" : "not installed (no d3d9.dll)");
  std::printf("quality:      %s\n", label(s).c_str());
  std::printf("vsync:        %s\n", onOffText(s.VSync));
  std::printf("fps counter:  %s\n", fpsLabel(s.FpsCounter).c_str());
  // A zero scale without UIAuto means no fixed scale, so the line defers to the ini file.
  std::printf("ui scale:     %s\n", s.UIAuto         ? "auto"
                                    : s.UIScale == 0 ? "as set in OVD9.ini"
                                                     : (std::to_string(s.UIScale) + "%").c_str());
  std::printf("reshade:      %s\n", onOffText(s.ReShade));
  return 0;
}

int RunVideo(app::App& engine, const std::optional<std::string>& size,
             const std::optional<std::string>& fullscreen, bool json) {
  const std::string& dir = engine.Config.GameDir;
  std::optional<int64_t> width, height;
  std::optional<bool> full;
  if (size) {
    // Splits the size at the first 'x': "1920x1080" gives 1920 and 1080. Without an 'x' both
    // values stay empty, and the check below rejects that, as it does "0x600" or "40000x600".
    size_t x = size->find('x');
    if (x != std::string::npos) width = number(std::string_view(*size).substr(0, x));
    if (x != std::string::npos) height = number(std::string_view(*size).substr(x + 1));
    if (!width || !height || *width < 1 || *height < 1 || *width > 32767 || *height > 32767) {
      std::fprintf(stderr, "vesk: --size wants WIDTHxHEIGHT (1 to 32767 each), got %s\n",
                   Quote(*size).c_str());
      return kUsageError;
    }
  }
  if (fullscreen) {
    full = onOff(*fullscreen);
    if (!full) {
      std::fprintf(stderr, "vesk: --fullscreen wants on or off, got %s\n", Quote(*fullscreen).c_str());
      return kUsageError;
    }
  }
  auto [v, ok] = mco::Load(dir);
  if (size || fullscreen) {
    // Changes start from the file's current values, or from the defaults when the file cannot be
    // read, so only the given fields differ from what was there.
    mco::Video wanted = ok ? v : mco::DefaultVideo();
    // Width and height are always set together, since the size check guarantees both when width is
    // present.
    if (width) wanted.Width = *width, wanted.Height = *height;
    if (full) wanted.Fullscreen = *full;
    if (auto st = mco::Save(dir, wanted); !st) {
      std::fprintf(stderr, "vesk: Could not save video settings: %s\n", st.error().message().c_str());
      return 1;
    }
    std::fprintf(stderr, "video settings saved\n");
    // Reloads the file so that ok and the printout reflect what was actually saved.
    std::tie(v, ok) = mco::Load(dir);
  }
  // An unreadable file is shown with default values, and the text output marks it as such.
  if (!ok) v = mco::DefaultVideo();
  if (json) {
    printJSON(app::ToJSON(v));
    return 0;
  }
  std::printf("game folder:  %s\n", dir.c_str());
  std::printf("resolution:   %lldx%lld%s\n", static_cast<long long>(v.Width),
              static_cast<long long>(v.Height),
              ok ? "" : Sprintf(" (default: %s cannot be read)", mco::kOptionFile).c_str());
  std::printf("fullscreen:   %s\n", onOffText(v.Fullscreen));
  return 0;
}

}  // namespace orvane::cli
