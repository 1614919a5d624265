// "OVD9.ini", the graphics wrapper's settings: the line model gives back every
// byte; saving the settings just read changes no byte; saving other settings
// reads back as saved.
#include <filesystem>
#include <numeric>

#include "fuzz/check.h"
#include "ovd9/ini.h"
#include "ovd9/ovd9.h"

namespace orvane::fuzz {

// Runs the same bytes through the line splitter, the parser and a real file. The first Save must
// report no change and leave the text byte for byte. The second Save, of settings picked from the
// input, must read back as ovd9::Saved predicts.
void CheckOvd9Ini(Bytes data) {
  const std::string_view in = Text(data);
  if (ovd9::bytes(ovd9::splitLines(in)) != in) Broken("ovd9_ini", "the line model lost bytes");
  const ovd9::Settings parsed = ovd9::parse(in);

  const std::string dir = Scratch("ovd9");
  const std::string file = dir + "/" + ovd9::kFileName;
  Put(dir, ovd9::kFileName, in);
  auto cur = ovd9::Load(dir);
  if (!cur) Broken("ovd9_ini", "a file that exists does not load: " + cur.error().message());
  if (!(*cur == parsed)) Broken("ovd9_ini", "Load and parse disagree");
  auto w = ovd9::Save(dir, *cur);
  if (!w) Broken("ovd9_ini", "saving what was read failed: " + w.error().message());
  if (*w || Get(file) != in) Broken("ovd9_ini", "saving what was read changed the file");

  // Other settings, picked by the input's bytes.
  const unsigned pick = std::accumulate(data.begin(), data.end(), 0u);
  ovd9::Settings wanted;
  // Every fifth pick is a quality that no table entry holds. For pick 9, 9 % 5 is 4 and Quality is
  // "bogus"; for pick 7 it is Qualities()[3].Value.
  wanted.Quality = pick % 5 == 4 ? "bogus" : ovd9::Qualities()[pick % 4].Value;
  wanted.VSync = (pick >> 2) & 1;
  wanted.FpsCounter = (pick >> 3) % 4;
  wanted.UIAuto = (pick >> 5) & 1;
  // Fifteen steps of 25 from 75, so the scale runs from 75 to 425.
  wanted.UIScale = 75 + 25 * int64_t((pick >> 6) % 15);
  wanted.ReShade = (pick >> 10) & 1;
  w = ovd9::Save(dir, wanted);
  if (!w) Broken("ovd9_ini", "saving failed: " + w.error().message());
  const ovd9::Settings want = ovd9::Saved(*cur, wanted);
  auto back = ovd9::Load(dir);
  if (!back || !(*back == want)) Broken("ovd9_ini", "the saved settings read back as others:\n" + Get(file));
  const bool backedUp = std::filesystem::exists(dir + "/" + ovd9::kBackupName);
  // Save's answer must equal whether a backup now exists, and a backup must hold the input as it
  // was first written.
  if (*w != backedUp || (backedUp && Get(dir + "/" + ovd9::kBackupName) != in)) {
    Broken("ovd9_ini", "the first change did not keep the file as it was");
  }
}

}  // namespace orvane::fuzz
