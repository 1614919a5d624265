// "Option.mco", the game's video options: saving the fields just read keeps
// every other byte and the length; saving others reads back as saved.
#include "fuzz/check.h"
#include "mco/mco.h"

namespace orvane::fuzz {

namespace {

// Every byte but the three fields' is the same, and so is the length.
bool sameOutsideFields(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    const bool field = (i >= mco::kWidthAt && i < mco::kWidthAt + 2) ||
                       (i >= mco::kHeightAt && i < mco::kHeightAt + 2) || i == mco::kFullscreenAt;
    if (!field && a[i] != b[i]) return false;
  }
  return true;
}

}  // namespace

void CheckOptionMco(Bytes data) {
  const std::string_view in = Text(data);
  const std::string dir = Scratch("mco");
  const std::string file = dir + "/" + mco::kOptionFile;
  Put(dir, mco::kOptionFile, in);
  auto [cur, ok] = mco::Load(dir);
  if (ok != (in.size() >= mco::kMinSize)) Broken("option_mco", "a file was read or refused by the wrong size");
  if (!ok) {
    if (mco::Save(dir, mco::DefaultVideo())) Broken("option_mco", "a short file was written");
    if (Get(file) != in) Broken("option_mco", "a refused save changed the file");
    return;
  }
  if (auto st = mco::Save(dir, cur); !st) Broken("option_mco", "saving failed: " + st.error().message());
  std::string out = Get(file);
  if (!sameOutsideFields(in, out)) Broken("option_mco", "saving what was read changed other bytes");
  if (out[mco::kFullscreenAt] != (cur.Fullscreen ? 1 : 0)) Broken("option_mco", "the full-screen byte is not 0 or 1");
  if (mco::Load(dir) != std::pair{cur, true}) Broken("option_mco", "what was saved reads back as another");

  const mco::Video other{cur.Height, cur.Width, !cur.Fullscreen};
  if (auto st = mco::Save(dir, other); !st) Broken("option_mco", "saving failed: " + st.error().message());
  if (!sameOutsideFields(in, Get(file))) Broken("option_mco", "saving changed other bytes");
  if (mco::Load(dir) != std::pair{other, true}) Broken("option_mco", "what was saved reads back as another");
}

}  // namespace orvane::fuzz
