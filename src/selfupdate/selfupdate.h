// The launcher's own updates: the build's version and release channel, the
// document published per channel ("launcher-<channel>.json"), and the steps
// that download a published executable beside the running one, verify it and
// swap it into place. The engine (app/selfupdate_step.h) puts them together.
//
// A build may carry an Ed25519 release key (signature.h). With a key, every
// document must carry a "signature" over the channel and the executable's
// SHA-256 that verifies against it, and name an https address; without one
// (development builds) documents are taken as they are.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"
#include "net/client.h"

namespace orvane::selfupdate {

// Build settings, fixed when the launcher is built (CMake cache variables
// ORVANE_LAUNCHER_VERSION, ORVANE_CHANNEL, ORVANE_RELEASE_PUBKEY).
extern const std::string Version;  // the version text, "v0.4.37"
extern const std::string Channel;  // "linux-amd64", "dev", ...
// The release key as 64 hexadecimal digits; empty when the build has none.
extern const std::string PublicKey;

// The document body is read up to this many bytes, the executable up to
// kMaxExecutable (a longer body is cut there and then fails the hash check).
inline constexpr int64_t kMaxDocument = 1 << 20;
inline constexpr int64_t kMaxExecutable = int64_t{128} << 20;

// The published document.
struct Info {
  std::string Version;    // "version": shown to the player; may be empty
  std::string SHA256;     // "sha256": of the executable, hexadecimal, any case
  std::string URL;        // "url": absolute address of the executable
  std::string Signature;  // "signature": hex Ed25519 signature (signed releases)
};

// What a document is checked against: the channel it was fetched for and the
// release key (empty: none).
struct Trust {
  std::string channel;
  std::string publicKey;
};
// The channel in effect and this build's key.
Trust BuildTrust();

// The version for display: Version trimmed; empty or "dev" gives "dev"; a
// leading digit gets a "v" in front.
std::string Label();
std::string labelOf(std::string_view version);

// The channel in effect: "linux-amd64" becomes "linux-appimage" under an
// AppImage ($APPIMAGE not empty); any other value is used unchanged.
// ("win-auto" is resolved by the Windows port from the OS version.)
std::string channelNow();
std::string channelFor(std::string_view channel, std::string_view appimage);

// base without trailing "/" + "/launcher-" + channel + ".json".
std::string ManifestURL(std::string_view base);
std::string manifestURLFor(std::string_view base, std::string_view channel);

// Fetches and validates the document at url: status 200, at most the first
// kMaxDocument bytes decoded, "sha256" and "url" present; with a release key
// also an http(s) address that is https and a signature that verifies.
Result<Info> Check(const Context& ctx, net::Client& client, const std::string& url);
Result<Info> checkWith(const Context& ctx, net::Client& client, const std::string& url, const Trust& trust);
// The validation of a document body alone (the steps after the request).
Result<Info> parseInfo(std::string_view body, const Trust& trust);

// True when the file at path does not have info's hash (letter case ignored).
Result<bool> NeedsUpdate(const std::string& path, const Info& info);

// Downloads info.URL to path + ".new" (at most kMaxExecutable bytes), checks
// its hash, makes it executable and swaps it into path. At every moment an
// executable stays at path: the old one, or once the swap is done the new one
// (the old one stays reachable as path + ".old"). Any failure removes ".new".
Status Apply(const Context& ctx, net::Client& client, const Info& info, const std::string& path);

// Puts newFile at path, keeping the file that was there as path + ".old".
// Either path keeps its old file or it has the new one.
Status swap(const std::string& newFile, const std::string& path);

// Starts path with this process's arguments (without the program name),
// environment and standard streams; does not wait.
Status Relaunch(const std::string& path);

// Removes path + ".old" and path + ".new", ignoring every error.
void CleanupOld(const std::string& path);

// The running launcher's file (exeToReplace of the executable's path).
Result<std::string> launcherExe();
// The file to replace for the executable at path: under an AppImage ($APPIMAGE
// set, path inside $APPDIR) the AppImage itself, else path.
std::string exeToReplace(const std::string& path);
std::string exeToReplaceFor(const std::string& path, std::string_view appimage, std::string_view appdir);

// Whether a system package manager owns the executable at path (it lies under
// "/usr/", "/opt/" or "/app/").
bool isSystemPackage(std::string_view path);
// The command that updates a system-package install at path; the package
// databases are looked for under root ("/" on a real system).
std::string packageUpdateCommand(const std::string& path, const std::string& root);

}  // namespace orvane::selfupdate
