// The graphics wrapper's settings: "OVD9.ini" beside the wrapper "d3d9.dll" in
// the game folder. The launcher reads and writes five options of it and
// leaves every other byte as it was; before its first change it keeps a copy
// of the file as "OVD9.ini.bak", never overwritten afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace orvane::ovd9 {

inline constexpr const char* kFileName = "OVD9.ini";
inline constexpr const char* kBackupName = "OVD9.ini.bak";
inline constexpr const char* kWrapperName = "d3d9.dll";

// The options the launcher offers. A zero record is no one's choice; the
// defaults are Defaults().
struct Settings {
  std::string Quality;  // a value of Qualities()
  bool VSync = false;
  int64_t UIScale = 0;  // percent, 100 to 400; 0 when unset or unreadable
  bool UIAuto = false;  // interface scale left to the wrapper
  bool ReShade = false;
  int64_t FpsCounter = 0;  // 0 off, 1 detailed, 2 compact

  bool operator==(const Settings&) const = default;
};

// The default settings (also what a file that says nothing gives): quality
// "Off", no sync, automatic interface scale, no ReShade, no frame counter.
inline Settings Defaults() { return Settings{"Off", false, 0, true, false, 0}; }

// The quality presets as written to the file, with the player's label, in
// the order offered.
struct QualityChoice {
  std::string Value, Label;
};
const std::vector<QualityChoice>& Qualities();
// The frame-counter choices in the order offered: 0 "Off", 2 "Compact",
// 1 "Detailed".
struct FpsChoice {
  int64_t Value = 0;
  std::string Label;
};
const std::vector<FpsChoice>& FpsCounters();
// The interface scales offered: 100 to 400 in steps of 25.
const std::vector<int64_t>& UIScales();

// Whether the wrapper is installed: a "d3d9.dll" that is not a folder.
bool Installed(const std::string& gameDir);

// The settings "OVD9.ini" holds, the defaults where it says nothing. A
// missing file gives the defaults; an unreadable one fails (the defaults then
// apply).
Result<Settings> Load(const std::string& gameDir);

// The settings a file holding cur holds after a Save of wanted: the quality
// as the table writes it, a frame counter other than off or compact as
// detailed, and an interface scale outside 100-400 (not automatic) leaving
// the file's scale as it was.
Settings Saved(const Settings& cur, const Settings& wanted);

// Writes the settings of Saved(file's, wanted) that differ from the file's; gives whether
// the file was written. Nothing is written when nothing changes. A missing
// file is created (the game folder must exist: else "the game is not
// installed yet"); an existing one is backed up once first.
Result<bool> Save(const std::string& gameDir, const Settings& wanted);

// Turns [ReShade] Enabled on or off; gives whether the file was written.
// Disabling a file that does not name the key changes nothing.
Result<bool> SetReShade(const std::string& gameDir, bool enabled);

// ---- the readers and writers (exposed for tests)

// The settings of content, the defaults where it says nothing.
Settings parse(std::string_view content);
// The quality value as the table writes it; "Off" when it names none.
std::string normQuality(std::string_view v);
// Whether a [UIScale] Scale value leaves the scale to the wrapper: empty,
// exactly "1.0", or "auto".
bool isAuto(std::string_view v);
// A scale as percent (100 to 400), else 0: "1.25", "125%" and "125" all give
// 125.
int64_t parseScale(std::string_view v);
// A frame-counter value: 0 off, 1 detailed, 2 compact.
int64_t parseFps(std::string_view v);
// The scale written to the file: 125 gives "1.25".
std::string formatScale(int64_t percent);

// Writes old to "OVD9.ini.bak" unless that file exists; an existing backup
// is never replaced, also not by a writer racing this one.
Status backupOnce(const std::string& gameDir, std::string_view old);
// Writes data to path through a temporary file of its own in path's folder
// ("OVD9.ini.<random>.tmp", mode 0644), renamed over path; the temporary
// file is removed on every failure.
Status writeAtomic(const std::string& path, std::string_view data);

}  // namespace orvane::ovd9
