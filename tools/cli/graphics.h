// vesk graphics and vesk video: the graphics wrapper's settings and the
// game's video options of one game folder, shown and changed through the
// same calls as the launcher's Settings.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/engine.h"

namespace orvane::cli {

// Prints the wrapper's settings (text, or JSON with the front end's keys);
// with sets ("key=value": quality, vsync, fpsCounter, uiScale, reshade)
// saves the changed ones first. Gives the exit status.
int RunGraphics(app::App& engine, const std::vector<std::string>& sets, bool json);

// Prints the resolution and full-screen choice; with size ("WIDTHxHEIGHT")
// or fullscreen ("on"/"off") saves them first. Gives the exit status.
int RunVideo(app::App& engine, const std::optional<std::string>& size,
             const std::optional<std::string>& fullscreen, bool json);

}  // namespace orvane::cli
