// The game's video options file, "ressystem/Option.mco": a binary file of
// the game's of which the launcher reads and writes three fields (window
// width and height, full screen) and carries every other byte over
// unchanged; and the rule that fits a resolution to the primary screen.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "core/error.h"

namespace orvane::mco {

// The options file, relative to the game folder.
inline constexpr const char* kOptionFile = "ressystem/Option.mco";
// The shortest file that holds the three fields.
inline constexpr size_t kMinSize = 48;
// Offsets of the fields: width and height signed 16-bit little-endian, full
// screen one byte (0 windowed).
inline constexpr size_t kWidthAt = 39, kHeightAt = 43, kFullscreenAt = 47;

struct Video {
  int64_t Width = 0, Height = 0;
  bool Fullscreen = false;
  bool operator==(const Video&) const = default;
};

// What a player sees when the file cannot be read: 1920 x 1080, full screen.
inline Video DefaultVideo() { return Video{1920, 1080, true}; }

// "the game is not installed yet": the options file is missing.
extern const Error ErrNotInstalled;

// The three fields; ok = false (and a zero Video) when the file cannot be
// read or is shorter than 48 bytes.
std::pair<Video, bool> Load(const std::string& gameDir);

// Writes the low 16 bits of width and height and the full-screen byte (1 or
// 0); no other byte changes and the length stays. The new file is written
// under a temporary name of its own in the same folder and renamed over the
// old one, so the game never reads half a file and the temporary file never
// stays.
Status Save(const std::string& gameDir, const Video& v);

// A resolution that fits the screen: the current one when it fits (or the
// screen size is unknown), else the largest common resolution that does
// (1024 x 768 when none does). Full screen is never changed. The bool says
// whether the size changed.
std::pair<Video, bool> Fit(const Video& current, int64_t screenWidth, int64_t screenHeight);
using FitFunc = std::function<std::pair<Video, bool>(const Video&, int64_t, int64_t)>;

struct Fitted {
  Video Before, After;
  bool Changed = false;
};
// Fits the file's resolution to the screen with fit, saving it when it
// changed. A missing or short file is left alone (zero Before and After).
Result<Fitted> FitFile(const std::string& gameDir, int64_t screenWidth, int64_t screenHeight,
                       const FitFunc& fit);

}  // namespace orvane::mco
