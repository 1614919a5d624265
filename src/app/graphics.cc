// The engine's graphics glue: the wrapper's settings for the front end, their
// saving, and the ReShade switch that follows the pack of that name.
#include "app/graphics.h"

#include "app/engine.h"
#include "core/format.h"

namespace orvane::app {

using Json = nlohmann::ordered_json;

// Keys come out in the order written here because ordered_json keeps insertion order; the tests
// compare the whole dump string.
Json ToJSON(const ovd9::Settings& s) {
  return Json{{"quality", s.Quality}, {"vsync", s.VSync},     {"uiScale", s.UIScale},
              {"uiAuto", s.UIAuto},   {"reshade", s.ReShade}, {"fpsCounter", s.FpsCounter}};
}

Json ToJSON(const GraphicsInfo& g) {
  // Each list starts as JSON null and push_back turns it into an array only on its first element,
  // so an empty list stays null, not [].
  Json qualities = nullptr, scales = nullptr, fps = nullptr;
  for (const auto& q : g.Qualities) qualities.push_back(Json{{"value", q.Value}, {"label", q.Label}});
  for (int64_t s : g.UIScales) scales.push_back(s);
  for (const auto& f : g.FpsCounters) fps.push_back(Json{{"value", f.Value}, {"label", f.Label}});
  return Json{{"available", g.Available},
              {"settings", ToJSON(g.Settings)},
              {"defaults", ToJSON(g.Defaults)},
              {"qualities", qualities},
              {"uiScales", scales},
              {"fpsCounters", fps},
              {"screenWidth", g.ScreenWidth},
              {"screenHeight", g.ScreenHeight},
              {"osScale", g.OSScale}};
}

Json ToJSON(const mco::Video& v) {
  return Json{{"Width", v.Width}, {"Height", v.Height}, {"Fullscreen", v.Fullscreen}};
}

// A file that cannot be read gives the defaults plus a note, so the front end always gets a whole
// record; the screen fields stay zero here.
GraphicsInfo App::Graphics() {
  GraphicsInfo g;
  g.Available = ovd9::Installed(Config.GameDir);
  g.Defaults = ovd9::Defaults();
  g.Qualities = ovd9::Qualities();
  g.UIScales = ovd9::UIScales();
  g.FpsCounters = ovd9::FpsCounters();
  if (auto s = ovd9::Load(Config.GameDir)) {
    g.Settings = *s;
  } else {
    note(Sprintf("graphics: read %s: %v", ovd9::kFileName, s.error()));
    g.Settings = ovd9::Defaults();
  }
  return g;
}

Result<bool> App::SaveGraphics(const ovd9::Settings& wanted) {
  // No wrapper means nothing is written and the result is false, not an error, so a caller can
  // tell "not saved" from "failed".
  if (!ovd9::Installed(Config.GameDir)) return false;
  return ovd9::Save(Config.GameDir, wanted);
}

void App::PackSwitched(const std::string& id, bool on) {
  // Only the exact, case-sensitive id "reshade" reacts, and only while the wrapper is installed.
  if (id != "reshade" || !ovd9::Installed(Config.GameDir)) return;
  // PackSwitched returns nothing, so a failed write can only become a note.
  if (auto r = ovd9::SetReShade(Config.GameDir, on); !r) {
    note(Sprintf("graphics: %s [ReShade] Enabled: %v", ovd9::kFileName, r.error()));
  }
}

}  // namespace orvane::app
