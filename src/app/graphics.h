// The graphics settings as the front end sees them: the wrapper's settings
// with the choices on offer and the screen facts, and the JSON forms of the
// graphics and video records (also printed by the command line).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <vector>

#include "mco/mco.h"
#include "ovd9/ovd9.h"

namespace orvane::app {

struct GraphicsInfo {
  bool Available = false;  // the wrapper is installed
  ovd9::Settings Settings, Defaults;
  std::vector<ovd9::QualityChoice> Qualities;
  std::vector<int64_t> UIScales;
  std::vector<ovd9::FpsChoice> FpsCounters;
  // The primary screen in physical pixels (0 when unknown) and the system's
  // display scale in percent (at least 100); the shell fills them in.
  int64_t ScreenWidth = 0, ScreenHeight = 0, OSScale = 0;
};

// {"quality", "vsync", "uiScale", "uiAuto", "reshade", "fpsCounter"}.
nlohmann::ordered_json ToJSON(const ovd9::Settings& s);
// {"available", "settings", "defaults", "qualities", "uiScales",
// "fpsCounters", "screenWidth", "screenHeight", "osScale"}; empty lists as
// null.
nlohmann::ordered_json ToJSON(const GraphicsInfo& g);
// {"Width", "Height", "Fullscreen"}.
nlohmann::ordered_json ToJSON(const mco::Video& v);

}  // namespace orvane::app
