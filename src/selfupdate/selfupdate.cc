/*
 * Updates the launcher in place: it names the build's version and channel, builds the per-channel
 * manifest address, and fetches and validates the manifest, verifying its signature and https
 * address when the build carries a release key. Apply downloads the executable to path + ".new",
 * checks its hash, makes it executable and swaps it in with a hard link plus a rename, leaving the
 * previous file as ".old"; Relaunch starts it and CleanupOld later removes the leftovers. The
 * build constants and the APPIMAGE and APPDIR variables are the shared inputs, and exeToReplace
 * and packageUpdateCommand decide which file to replace and, for package-owned installs, what to
 * tell the player instead.
 */
#include "selfupdate/selfupdate.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "core/casefold.h"
#include "core/file.h"
#include "core/format.h"
#include "core/json.h"
#include "core/utf8.h"
#include "manifest/cache.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "selfupdate/signature.h"

#ifndef ORVANE_SU_VERSION
// Left empty, Label shows "dev".
#define ORVANE_SU_VERSION ""
#endif
#ifndef ORVANE_SU_CHANNEL
#define ORVANE_SU_CHANNEL "dev"
#endif
#ifndef ORVANE_SU_PUBKEY
// With no key, parseInfo skips both the https and the signature check.
#define ORVANE_SU_PUBKEY ""
#endif

namespace orvane::selfupdate {

namespace fs = std::filesystem;

const std::string Version = ORVANE_SU_VERSION;
const std::string Channel = ORVANE_SU_CHANNEL;
const std::string PublicKey = ORVANE_SU_PUBKEY;

// The channel is resolved on each call, so it follows the current APPIMAGE variable.
Trust BuildTrust() { return Trust{channelNow(), PublicKey}; }

// ---- names

std::string labelOf(std::string_view version) {
  // Example: " 1.2 " trims to "1.2", starts with a digit and becomes "v1.2"; "beta" is returned
  // unchanged.
  std::string v(TrimSpace(version));
  if (v.empty() || v == "dev") return "dev";
  if (v[0] >= '0' && v[0] <= '9') return "v" + v;
  return v;
}

std::string Label() { return labelOf(Version); }

std::string channelFor(std::string_view channel, std::string_view appimage) {
  // Only "linux-amd64" is remapped; "dev" under an AppImage stays "dev".
  if (channel == "linux-amd64" && !appimage.empty()) return "linux-appimage";
  return std::string(channel);
}

std::string channelNow() { return channelFor(Channel, platform::Getenv("APPIMAGE")); }

std::string manifestURLFor(std::string_view base, std::string_view channel) {
  while (base.ends_with('/')) base.remove_suffix(1);
  return std::string(base) + "/launcher-" + std::string(channel) + ".json";
}

std::string ManifestURL(std::string_view base) { return manifestURLFor(base, channelNow()); }

// ---- the document

Result<Info> parseInfo(std::string_view body, const Trust& trust) {
  // Parse and type errors are returned as the decoder made them, so malformed input never yields
  // the "incomplete manifest" message.
  json::Json doc = TRY(json::Parse(body));
  TRY(json::ExpectObject(doc, "selfupdate.Info"));
  Info info;
  TRY(json::Get(doc, "version", info.Version));
  TRY(json::Get(doc, "sha256", info.SHA256));
  TRY(json::Get(doc, "url", info.URL));
  TRY(json::Get(doc, "signature", info.Signature));
  // "version" and "signature" may be absent or empty; only "sha256" and "url" must be non-empty.
  if (info.SHA256.empty() || info.URL.empty()) return Fail("selfupdate: incomplete manifest");
  // Without a key any "signature" present is ignored and plain http addresses are accepted.
  if (trust.publicKey.empty()) return info;
  // A signed release: nothing is fetched that the release key does not vouch
  // for, and the executable comes over https only.
  if (!EqualFoldASCII(std::string_view(info.URL).substr(0, 8), "https://")) {
    return Fail(Sprintf("selfupdate: executable address %q is not https", info.URL));
  }
  if (info.Signature.empty()) return Fail("selfupdate: manifest is not signed");
  // The signed statement is built from the channel the document was fetched for and the hash, so a
  // signature made for another channel or another hash does not verify.
  TRY(Verify(trust.publicKey, Statement(trust.channel, info.SHA256), info.Signature));
  return info;
}

Result<Info> checkWith(const Context& ctx, net::Client& client, const std::string& url, const Trust& trust) {
  auto resp = TRY(client.Get(ctx, url));
  if (resp->StatusCode != 200) return Fail(Sprintf("selfupdate: manifest http %d", resp->StatusCode));
  // At most kMaxDocument bytes are read; a longer body is cut there and then fails to parse.
  std::string body = TRY(resp->ReadAll(kMaxDocument));
  return parseInfo(body, trust);
}

Result<Info> Check(const Context& ctx, net::Client& client, const std::string& url) {
  return checkWith(ctx, client, url, BuildTrust());
}

Result<bool> NeedsUpdate(const std::string& path, const Info& info) {
  // A file that cannot be hashed, such as a missing one, is returned as an error rather than as
  // "needs update".
  std::string have = TRY(manifest::HashFile(path));
  // Letter case is ignored because the document's hash may be in any case.
  return !EqualFoldASCII(have, info.SHA256);
}

// ---- download and swap

namespace {

// Downloads url into path (created or truncated), at most kMaxExecutable
// bytes of the body; path is removed when the copy fails.
Status download(const Context& ctx, net::Client& client, const std::string& url, const std::string& path) {
  auto resp = TRY(client.Get(ctx, url));
  if (resp->StatusCode != 200) return Fail(Sprintf("selfupdate: download http %d", resp->StatusCode));
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return Fail(PathError("open", path, errno));
  Status copied;
  // Reads go through a 256 KiB buffer.
  std::vector<char> buf(256 * 1024);
  int64_t total = 0;
  while (total < kMaxExecutable) {
    // Each read asks for no more than what is left under kMaxExecutable, so total never exceeds
    // it; with 100 bytes left, want is 100. Once the limit is reached the rest of the body is not
    // read, and Apply's hash check rejects the shortened file.
    const size_t want =
        static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(buf.size()), kMaxExecutable - total));
    auto n = resp->Read(std::span<char>(buf.data(), want));
    if (!n) {
      copied = std::unexpected(n.error());
      break;
    }
    // A read of zero bytes marks the end of the body.
    if (*n == 0) break;
    if (std::fwrite(buf.data(), 1, *n, f) != *n) {
      copied = Fail(PathError("write", path, errno));
      break;
    }
    total += static_cast<int64_t>(*n);
  }
  const bool flushed = std::fflush(f) == 0;
  // errno is saved right after fflush, as fclose may overwrite it; the close error is reported
  // only when the copy itself succeeded, so the first failure wins.
  const int flushErr = errno;
  const bool closed = std::fclose(f) == 0 && flushed;
  if (copied && !closed) copied = Fail(PathError("close", path, flushed ? errno : flushErr));
  if (!copied) {
    std::error_code ec;
    // A partial file is removed on any failure; a removal error is ignored.
    fs::remove(path, ec);
  }
  return copied;
}

}  // namespace

Status swap(const std::string& newFile, const std::string& path) {
  const std::string old = path + ".old";
  std::error_code ec;
  // A stale ".old" is removed first, since create_hard_link fails when its target exists.
  fs::remove(old, ec);
  // The old executable stays reachable as ".old" through a second link to
  // it, and the new file then replaces path in one rename: path always names
  // a whole executable, even when the process dies between the two steps. (A
  // Windows port renames the running executable away first, as it cannot be
  // replaced while it runs.) Without hard links on this file system the old
  // file is simply not kept.
  fs::create_hard_link(path, old, ec);
  // If the link could not be made, the rename still goes ahead; only the kept copy is lost.
  const bool kept = !ec;
  fs::rename(newFile, path, ec);
  if (ec) {
    Error err = PathError("rename", newFile, ec);
    // err is built before ec is reused, and the link made a moment ago is removed, so a failed
    // swap leaves no ".old" and path untouched.
    if (kept) fs::remove(old, ec);
    return Fail(err);
  }
  return {};
}

Status Apply(const Context& ctx, net::Client& client, const Info& info, const std::string& path) {
  // The download sits beside path, so swap renames within one directory.
  const std::string neu = path + ".new";
  TRY(download(ctx, client, info.URL, neu));
  std::error_code ec;
  auto have = manifest::HashFile(ctx, neu);
  if (!have) {
    fs::remove(neu, ec);
    return std::unexpected(have.error());
  }
  if (!EqualFoldASCII(*have, info.SHA256)) {
    fs::remove(neu, ec);
    return Fail(Sprintf("selfupdate: downloaded hash %s != expected %s", *have, info.SHA256));
  }
  // Mode 0755 replaces whatever mode fopen's creation gave the file.
  fs::permissions(neu, fs::perms(0755), fs::perm_options::replace, ec);
  if (ec) {
    Error err = PathError("chmod", neu, ec);
    fs::remove(neu, ec);
    return Fail(err);
  }
  if (auto st = swap(neu, path); !st) {
    // A failed rename leaves ".new" behind, so it is removed here.
    fs::remove(neu, ec);
    return st;
  }
  return {};
}

Status Relaunch(const std::string& path) {
  std::vector<std::string> args = TRY(platform::CommandLine());
  // The relaunched process gets path as its program name, followed by this process's own arguments
  // after the first; with an empty command line, argv is just path.
  std::vector<std::string> argv{path};
  if (!args.empty()) argv.insert(argv.end(), args.begin() + 1, args.end());
  TRY(platform::StartProcess(path, argv));
  return {};
}

void CleanupOld(const std::string& path) {
  std::error_code ec;
  // Both removals ignore errors, so missing files are fine.
  fs::remove(path + ".old", ec);
  fs::remove(path + ".new", ec);
}

// ---- which file, and who owns it

std::string exeToReplaceFor(const std::string& path, std::string_view appimage, std::string_view appdir) {
  // Without an AppImage the running file is replaced itself.
  if (appimage.empty()) return path;
  if (!appdir.empty()) {
    // Normalizing turns "/tmp/./.mount_x" into "/tmp/.mount_x", and the loop strips trailing
    // separators, keeping a lone root.
    std::string dir = fs::path(appdir).lexically_normal().string();
    while (dir.size() > 1 && dir.ends_with(platform::kPathSeparator)) dir.pop_back();
    // The separator is appended before the prefix test so "/tmp/.mount_xy/..." is not taken as
    // inside "/tmp/.mount_x".
    if (path.starts_with(dir + platform::kPathSeparator)) return std::string(appimage);
  }
  return path;
}

std::string exeToReplace(const std::string& path) {
  return exeToReplaceFor(path, platform::Getenv("APPIMAGE"), platform::Getenv("APPDIR"));
}

Result<std::string> launcherExe() {
  std::string exe = TRY(platform::ExecutablePath());
  return exeToReplace(exe);
}

bool isSystemPackage(std::string_view path) {
  // Five characters are compared with letter case kept, so "/usr" (four characters), "/USR/bin/x"
  // and "/usrx/bin" are all false.
  const std::string_view head = path.substr(0, 5);
  return head == "/usr/" || head == "/opt/" || head == "/app/";
}

namespace {

// Whether a file in dir has a name that matches (checked by match).
template <class F>
bool anyFile(const fs::path& dir, F match) {
  std::error_code ec;
  // An unreadable or missing directory sets ec and ends the loop, so anyFile returns false.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (match(it->path().filename().string())) return true;
  }
  return false;
}

}  // namespace

// The checks run in a fixed order and the first that matches wins: a "/app/" path, then the dpkg
// list file, then the pacman binary-package entry, then the plain pacman entry, then either rpm
// database directory.
std::string packageUpdateCommand(const std::string& path, const std::string& root) {
  const fs::path r(root);
  std::error_code ec;
  if (path.starts_with("/app/")) return "flatpak update";
  if (fs::exists(r / "var/lib/dpkg/info/veskorvane.list", ec)) return "sudo apt update && sudo apt upgrade";
  const fs::path pacman = r / "var/lib/pacman/local";
  // Checked before the plain entry, because its name also begins with the plain entry's prefix.
  if (anyFile(pacman, [](const std::string& n) { return n.starts_with("veskorvane-bin-"); })) {
    return "add the Vesk Orvane pacman repository from the download page, then sudo pacman -Syu";
  }
  if (anyFile(pacman, [](const std::string& n) {
        constexpr std::string_view p = "veskorvane-";
        // A digit must follow the prefix directly, so a version such as "-0.4.37-1" matches and a
        // differently named package such as "-git-1" does not.
        return n.size() > p.size() && n.starts_with(p) && n[p.size()] >= '0' && n[p.size()] <= '9';
      })) {
    return "sudo pacman -Syu";
  }
  if (fs::exists(r / "var/lib/rpm", ec) || fs::exists(r / "usr/lib/sysimage/rpm", ec)) {
    return "sudo dnf upgrade --refresh veskorvane";
  }
  return "your package manager";
}

}  // namespace orvane::selfupdate
