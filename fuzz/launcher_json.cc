// "launcher.json", the player's choices: a file that decodes encodes to bytes
// that decode to the same choices and encode to the same bytes.
#include "fuzz/check.h"
#include "prefs/prefs_internal.h"

namespace orvane::fuzz {

void CheckLauncherJson(Bytes data) {
  auto p = prefs::decode(Text(data));
  if (!p) return;
  const std::string bytes = prefs::encode(*p);
  auto again = prefs::decode(bytes);
  if (!again) Broken("launcher_json", "the encoded choices do not decode:\n" + bytes);
  if (!(*again == *p)) Broken("launcher_json", "the encoded choices decode to others:\n" + bytes);
  if (prefs::encode(*again) != bytes) Broken("launcher_json", "encoding is not stable:\n" + bytes);
}

}  // namespace orvane::fuzz
