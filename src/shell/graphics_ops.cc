// The graphics wrapper's settings and the game's video options: the bound
// operations, the screen facts they add, and the resolution fitting after an
// update or verify run.
#include <charconv>

#include "core/debuglog.h"
#include "core/format.h"
#include "shell/app.h"

namespace orvane::shell {

// The rule fitResolution passes to mco::FitFile. It is a mutable global so the tests can swap it
// with std::exchange and restore it.
mco::FitFunc fitRule = mco::Fit;

namespace {

// The size a screen counts with: physical pixels when both are known, else
// device-independent units.
std::pair<int64_t, int64_t> screenSize(const Screen& s) {
  // A zero in either physical dimension falls back to the device-independent size. For example,
  // {0, 0, 100, true, 1600, 900} counts as 1600x900.
  if (s.Width != 0 && s.Height != 0) return {s.Width, s.Height};
  return {s.DIPWidth, s.DIPHeight};
}

std::optional<int> number(std::string_view s) {
  int v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Rejects empty text, anything from_chars cannot parse, trailing characters and values of zero
  // or less. "-5" parses but fails v <= 0, and "1080@" fails on the trailing text.
  if (s.empty() || ec != std::errc() || p != s.data() + s.size() || v <= 0) return std::nullopt;
  return v;
}

}  // namespace

// Reads "WxH" with an optional "@scale" percent that defaults to 100, and always marks the result
// as primary. The device-independent size is the size*100/scale, computed in 64 bits, so
// "2560x1440@200" gives 1280x720.
std::optional<Screen> ParseScreen(std::string_view text) {
  int scale = 100;
  if (size_t at = text.find('@'); at != std::string_view::npos) {
    auto s = number(text.substr(at + 1));
    if (!s) return std::nullopt;
    scale = *s;
    text = text.substr(0, at);
  }
  // Only a lowercase x separates the two numbers, so "1920X1080" is rejected.
  size_t x = text.find('x');
  if (x == std::string_view::npos) return std::nullopt;
  auto w = number(text.substr(0, x)), h = number(text.substr(x + 1));
  if (!w || !h) return std::nullopt;
  return Screen{*w,
                *h,
                scale,
                true,
                static_cast<int>(int64_t{*w} * 100 / scale),
                static_cast<int>(int64_t{*h} * 100 / scale)};
}

std::optional<Screen> App::primaryScreen() const {
  auto w = windowCtx();
  if (!w || !w->window) return std::nullopt;
  for (const Screen& s : w->window->Screens()) {
    if (s.Primary) return s;
  }
  return std::nullopt;
}

GraphicsInfo App::GetGraphics() {
  GraphicsInfo g = eng_->Graphics();
  g.OSScale = 100;
  if (auto s = primaryScreen()) {
    std::tie(g.ScreenWidth, g.ScreenHeight) = screenSize(*s);
    // The scale is the physical width over the device-independent width, in percent, and never
    // less than 100. For example, 2400/1920 gives 125, while 1000/2000 would give 50 and becomes
    // 100.
    if (s->Width > 0 && s->DIPWidth > 0)
      g.OSScale = std::max<int64_t>(100, int64_t{s->Width} * 100 / s->DIPWidth);
  }
  return g;
}

std::string App::SaveGraphics(GraphicsSettings s) {
  auto written = eng_->SaveGraphics(s);
  if (!written) {
    dbg("graphics: save failed: %v", written.error());
    return "Could not save the graphics settings: " + written.error().message();
  }
  // A success that wrote nothing, because nothing changed, returns "" without a log line.
  if (*written) {
    dbg("graphics: saved quality=%s vsync=%v fps=%d ui=%d%% auto=%v", s.Quality, s.VSync, s.FpsCounter,
        s.UIScale, s.UIAuto);
  }
  return "";
}

Video App::GetVideo() {
  auto [v, ok] = mco::Load(eng_->Config.GameDir);
  // Any load failure, including a missing or short file, gives the default video options instead
  // of an error.
  return ok ? v : mco::DefaultVideo();
}

std::string App::SaveVideo(Video v) {
  if (auto st = mco::Save(eng_->Config.GameDir, v); !st) {
    dbg("video: save failed: %v", st.error());
    return "Could not save video settings: " + st.error().message();
  }
  dbg("video: saved %dx%d fullscreen=%v", v.Width, v.Height, v.Fullscreen);
  return "";
}

void App::fitResolution() {
  auto s = primaryScreen();
  if (!s) return;
  auto [w, h] = screenSize(*s);
  auto r = mco::FitFile(eng_->Config.GameDir, w, h, fitRule);
  // A failure is logged with the screen size. A fit that left the file unchanged writes no line at
  // all.
  if (!r) {
    dbg("resolution: could not fit to %dx%d: %v", w, h, r.error());
  } else if (r->Changed) {
    dbg("resolution: %dx%d does not fit a %dx%d screen, now %dx%d", r->Before.Width, r->Before.Height, w, h,
        r->After.Width, r->After.Height);
  }
}

}  // namespace orvane::shell
