// "settings.ini", the game's version record: a record that loads saves to the
// text it shows (Text), and that text loads to the same record.
#include "fuzz/check.h"
#include "settings/settings.h"

namespace orvane::fuzz {

void CheckSettingsIni(Bytes data) {
  const std::string dir = Scratch("settings");
  Put(dir, "reslauncher/settings.ini", Text(data));
  auto f = settings::Load(dir);
  if (!f) return;
  const std::string text = f->Text();
  for (const std::string& key : f->order()) {
    if (!f->Get(key)) Broken("settings_ini", "a key in the order has no value: " + key);
  }
  if (auto st = f->Save(dir); !st) Broken("settings_ini", "save failed: " + st.error().message());
  if (Get(settings::Path(dir)) != text) Broken("settings_ini", "the file saved is not the record's text");
  auto again = settings::Load(dir);
  if (!again) Broken("settings_ini", "the saved record does not load: " + again.error().message());
  if (again->section() != f->section() || again->order() != f->order() || again->Text() != text) {
    Broken("settings_ini", "the saved record loads as another:\n" + text + "\n--- loads as\n" + again->Text());
  }
}

}  // namespace orvane::fuzz
