/*
 * Publishes release artifacts into a served folder: launcher builds with their per-channel
 * document, the setup program for legacy folders, and release key pairs. Files are written under
 * temporary names and then renamed. Signing happens before anything is written, so an unreadable
 * key or a failed signature stops the run before the output folder changes. Channel and setup
 * names are checked before they become file names.
 */
#include "publish/launcher.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "core/casefold.h"
#include "core/file.h"
#include "core/format.h"
#include "core/json.h"
#include "core/sha256.h"
#include "manifest/cache.h"
#include "selfupdate/signature.h"

namespace orvane::publish {

namespace fs = std::filesystem;

namespace {

// A channel names a file: letters, digits, ".", "-" and "_".
bool validChannel(const std::string& c) {
  // "." and ".." would name folders rather than files.
  if (c.empty() || c == "." || c == "..") return false;
  for (char ch : c) {
    const bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
                    ch == '.' || ch == '-' || ch == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

Result<selfupdate::Info> PublishLauncher(const LauncherOptions& o) {
  if (!validChannel(o.channel))
    return Fail(Sprintf("channel %q: letters, digits, '.', '-' and '_' only", o.channel));
  std::string base = o.baseURL;
  while (base.ends_with('/')) base.pop_back();
  const bool https = base.size() >= 8 && EqualFoldASCII(std::string_view(base).substr(0, 8), "https://");
  if (!https && !(base.size() >= 7 && EqualFoldASCII(std::string_view(base).substr(0, 7), "http://"))) {
    return Fail(Sprintf("--base-url %q is not an http or https address", o.baseURL));
  }
  if (!o.signKey.empty() && !https) {
    return Fail(Sprintf("--base-url %q: a signed release is fetched over https only", o.baseURL));
  }
  std::string key;
  if (!o.signKey.empty()) key = TRY_WRAP("read --sign-key", ReadFile(o.signKey));

  std::string content = TRY_WRAP("read --exe", ReadFile(o.exe));
  selfupdate::Info info;
  info.Version = o.version;
  info.SHA256 = Sha256Hex(content);
  // The URL ends in the content hash, matching the storage path below.
  info.URL = base + "/builds/" + info.SHA256;
  if (!key.empty())
    info.Signature = TRY(selfupdate::Sign(key, selfupdate::Statement(o.channel, info.SHA256)));

  const fs::path builds = fs::path(o.out) / "builds";
  TRY(MkdirAll(builds.string()));
  const std::string stored = (builds / info.SHA256).string();
  std::error_code ec;
  // A file named by this hash already holds this content, so an existing one is left as is.
  if (!fs::exists(stored, ec)) TRY(WriteFileAtomic(stored, content, ".build.*.tmp", fs::perms(0755)));

  json::Ordered doc;
  doc["version"] = info.Version;
  doc["sha256"] = info.SHA256;
  doc["url"] = info.URL;
  if (!info.Signature.empty()) doc["signature"] = info.Signature;
  const std::string name = "launcher-" + o.channel + ".json";
  // Written after the build is stored, so the document doesn't name a build that isn't on disk
  // yet.
  TRY(WriteFileAtomic((fs::path(o.out) / name).string(), doc.dump(2) + "\n", name + ".*.tmp"));
  return info;
}

Result<std::string> PublishSetup(const SetupOptions& o) {
  if (!validChannel(o.name)) return Fail(Sprintf("name %q: letters, digits, '.', '-' and '_' only", o.name));
  std::string key;
  if (!o.signKey.empty()) key = TRY_WRAP("read --sign-key", ReadFile(o.signKey));
  const std::string content = TRY_WRAP("read --exe", ReadFile(o.exe));
  std::string sig;
  // The signature covers the setup name and the content hash together.
  if (!key.empty()) sig = TRY(selfupdate::Sign(key, selfupdate::SetupStatement(o.name, Sha256Hex(content))));
  TRY(MkdirAll(o.out));
  const fs::path dir(o.out);
  // The old signature goes first, so that no moment pairs a new program with
  // it; an unsigned program has none.
  std::error_code ec;
  fs::remove(dir / (o.name + ".sig"), ec);
  TRY(WriteFileAtomic((dir / o.name).string(), content, "." + o.name + ".*.tmp", fs::perms(0755)));
  if (!sig.empty()) TRY(WriteFileAtomic((dir / (o.name + ".sig")).string(), sig + "\n", "." + o.name + ".sig.*.tmp"));
  return sig;
}

Result<std::string> KeyGen(const std::string& prefix) {
  if (prefix.empty()) return Fail("--out is empty");
  selfupdate::KeyPair kp = TRY(selfupdate::GenerateKey());
  const std::string priv = prefix + ".pem", pub = prefix + ".pub";
  const fs::path dir = fs::path(priv).parent_path();
  if (!dir.empty()) TRY(MkdirAll(dir.string()));
  std::error_code ec;
  // Checked before any key file is created.
  if (fs::exists(priv, ec)) return Fail(Sprintf("%s exists already; a key is never overwritten", priv));
  // Readable by the owner only before the key is written into it, and
  // written whole before it gets its name.
  TempFile t = TRY(TempFile::Create(dir.empty() ? "." : dir.string(), ".key.*.tmp"));
  TRY(t.Chmod(fs::perms(0600)));
  TRY(t.Write(kp.privatePEM));
  TRY(t.Commit(priv));
  // The public key is written only after the private key has its name.
  TRY(WriteFileAtomic(pub, kp.publicHex + "\n", ".pub.*.tmp"));
  return kp.publicHex;
}

}  // namespace orvane::publish
