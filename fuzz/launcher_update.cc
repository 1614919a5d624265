// The launcher-update document: a document that is taken names the
// executable's digest and address; with a release key only an https address
// with a signature is taken.
#include "core/casefold.h"
#include "fuzz/check.h"
#include "selfupdate/selfupdate.h"

namespace orvane::fuzz {

namespace {

// A release key of no one's: no signature verifies against it.
constexpr std::string_view kKey = "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c";

}  // namespace

void CheckLauncherUpdate(Bytes data) {
  const std::string_view body = Text(data);
  if (auto info = selfupdate::parseInfo(body, selfupdate::Trust{"linux-amd64", ""}); info) {
    if (info->SHA256.empty() || info->URL.empty()) Broken("launcher_update", "a document without digest or address was taken");
  }
  if (auto info = selfupdate::parseInfo(body, selfupdate::Trust{"linux-amd64", std::string(kKey)}); info) {
    if (!ToLowerASCII(info->URL).starts_with("https://") || info->Signature.empty()) {
      Broken("launcher_update", "a document was taken under a release key without https and a signature");
    }
    Broken("launcher_update", "a signature verified against a key no one holds");
  }
}

}  // namespace orvane::fuzz
