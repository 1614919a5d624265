/*
 * Converts a folder laid out by the legacy launcher into the installed launcher's layout, then, on
 * a later start, removes what the legacy launcher left. MigrateLegacy looks for the legacy layout
 * next to the running executable, fetches the manifest to learn which top-level entries are the
 * game's, and downloads the setup program, verifying it when a key is set. It then moves those
 * entries into a Game sub-folder, runs the setup silently over the folder, and starts the
 * installed launcher, reporting the outcome to the event address. finishLegacyMigration runs once
 * that layout is gone: it cleans the game folder and deletes the legacy launcher, its updater and
 * the shortcuts that point at it.
 */
#include "app/migration.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <unordered_set>

#include "app/engine.h"
#include "core/casefold.h"
#include "core/debuglog.h"
#include "core/file.h"
#include "core/format.h"
#include "core/quote.h"
#include "core/sha256.h"
#include "core/utf8.h"
#include "instance/instance.h"
#include "news/statustext.h"
#include "platform/desktop.h"
#include "platform/elevation.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "selfupdate/selfupdate.h"
#include "selfupdate/signature.h"

#ifndef ORVANE_INSTALLED_LAUNCHER
// Used when the build defines no name of its own.
#define ORVANE_INSTALLED_LAUNCHER "vesk-launcher"
#endif

namespace orvane::app {

namespace fs = std::filesystem;

using namespace std::chrono_literals;

const std::string InstalledLauncher = ORVANE_INSTALLED_LAUNCHER;

namespace {

constexpr const char* kLegacyLauncher = "Launcher.exe";
constexpr const char* kLegacyUpdater = "LUpdater.exe";
constexpr const char* kGameFolder = "Game";
// The setup program is capped at 128 MiB; bytes beyond the cap are not written.
constexpr int64_t kMaxSetup = int64_t{128} << 20;
constexpr int64_t kMaxSignature = 4096;

std::string join(const std::string& dir, std::string_view name) { return (fs::path(dir) / name).string(); }

// symlink_status does not follow links, so a dangling link counts as existing; errors count as
// absent.
bool exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// The path without trailing separators and "." or ".." elements.
std::string cleaned(const std::string& p) {
  // For example, "/games/vesk/./" normalises to "/games/vesk/", and the loop strips it to
  // "/games/vesk". The loop stops at one character, so "/" stays.
  std::string s = fs::path(p).lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

bool legacyLayout(const std::string& dir) {
  restoreProbe(dir, kLegacyUpdater);
  // Both must be present. After a migration the updater is still here, but reslauncher has moved
  // into Game, which is how finishLegacyMigration tells the two states apart.
  return exists(join(dir, kLegacyUpdater)) && exists(join(dir, "reslauncher/settings.ini"));
}

// Collects the top-level entries that belong to the game. Folders qualify only when their
// lower-cased name is a manifest path's first element or a fixed known name; files qualify unless
// they are the launcher's. Names are sorted, and reslauncher is placed last. A move that fails
// partway therefore leaves settings.ini in place, and the folder still counts as legacy.
Result<std::vector<std::string>> legacyGameEntries(const std::string& dir, const manifest::Manifest& m) {
  std::unordered_set<std::string> known = {"reslauncher", "screenshots", "screenshot", "dump"};
  for (const auto& e : m.Files) {
    std::string p = e.Path;
    std::replace(p.begin(), p.end(), '\\', '/');
    // For example, "data\a.bin" adds "data". A top-level file adds its own name, which is
    // harmless, since files are not filtered by this set.
    known.insert(ToLowerASCII(p.substr(0, p.find('/'))));
  }
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  // An error partway through the listing fails the whole call rather than giving a partial list.
  if (ec) return Fail(PathError("open", dir, ec));
  std::sort(names.begin(), names.end());
  std::vector<std::string> out;
  std::optional<std::string> reslauncher;
  for (const std::string& name : names) {
    std::error_code sec;
    // A link to a folder is not a folder here, so it moves as an entry of its own. A status error
    // also counts as not a folder.
    const bool folder = fs::is_directory(fs::symlink_status(join(dir, name), sec));
    // Folders the game does not own stay where they are.
    if (folder && !known.contains(ToLowerASCII(name))) continue;
    if (legacyLauncherFile(name) || ownLauncherFile(name)) continue;
    if (EqualFoldASCII(name, "reslauncher")) {
      reslauncher = name;
      continue;
    }
    out.push_back(name);
  }
  if (reslauncher) out.push_back(*reslauncher);
  return out;
}

Status moveMerge(const std::string& src, const std::string& dst) {
  std::error_code ec;
  fs::file_status d = fs::symlink_status(dst, ec);
  // For a missing dst, symlink_status sets the error code and reports not_found; only other
  // failures stop here.
  if (ec && !fs::exists(d)) {
    if (d.type() != fs::file_type::not_found) return Fail(PathError("lstat", dst, ec));
  }
  if (d.type() == fs::file_type::not_found) {
    fs::rename(src, dst, ec);
    if (ec) return Fail(PathError("rename", src, ec));
    return {};
  }
  fs::file_status s = fs::symlink_status(src, ec);
  if (ec) return Fail(PathError("lstat", src, ec));
  const bool srcDir = fs::is_directory(s), dstDir = fs::is_directory(d);
  // When both are folders, src's entries are merged in sorted order and the emptied src is
  // removed. The first entry that fails stops the merge, leaving what was moved so far in dst.
  if (srcDir && dstDir) {
    std::vector<std::string> names;
    for (fs::directory_iterator it(src, ec), end; !ec && it != end; it.increment(ec)) {
      names.push_back(it->path().filename().string());
    }
    if (ec) return Fail(PathError("open", src, ec));
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) TRY(moveMerge(join(src, name), join(dst, name)));
    // A remove that returns false without an error code is reported as directory_not_empty.
    if (!fs::remove(src, ec) || ec) return Fail(PathError("remove", src, ec ? ec : std::make_error_code(std::errc::directory_not_empty)));
    return {};
  }
  // Two non-folders, links included: dst is replaced by src.
  if (!srcDir && !dstDir) {
    fs::remove(dst, ec);
    if (ec) return Fail(PathError("remove", dst, ec));
    fs::rename(src, dst, ec);
    if (ec) return Fail(PathError("rename", src, ec));
    return {};
  }
  return Fail(Sprintf("%s is a file on one side and a folder on the other", dst));
}

Status moveInto(const std::string& src, const std::string& dst, const std::vector<std::string>& names) {
  TRY(MkdirAll(dst));
  for (const std::string& name : names) {
    // Names already gone from src are skipped, so a rerun after a partial move goes on where it
    // stopped.
    if (!exists(join(src, name))) continue;
    if (auto st = moveMerge(join(src, name), join(dst, name)); !st) {
      return Wrapped(Sprintf("move %s", name), st.error());
    }
  }
  return {};
}

std::string reasonCode(const Error& err) {
  // Errors not made by migrateErr report "other". A permission or missing-file cause adds a
  // suffix, so code "move" with a permission error gives "move-denied".
  const auto* m = err.As<migrateError>();
  if (m == nullptr) return "other";
  if (m->err) {
    if (m->err->Is(ErrPermission)) return m->code + "-denied";
    if (m->err->Is(ErrNotExist)) return m->code + "-missing";
  }
  return m->code;
}

std::string migrationQuery(std::string_view channel, std::string_view reason, std::string_view result,
                           std::string_view version) {
  // Every value is query-escaped, so reasons and versions cannot break the query string.
  return "channel=" + QueryEscape(channel) + "&event=migrate&reason=" + QueryEscape(reason) +
         "&result=" + QueryEscape(result) + "&version=" + QueryEscape(version);
}

void removeLegacyShortcuts(const std::string& target, const std::vector<std::string>& folders,
                           std::string_view ext) {
  // The target and each shortcut's content are both lower-cased in ASCII only. A match is found in
  // either the UTF-8 bytes or the UTF-16LE bytes of the target.
  const std::string utf8 = ToLowerASCII(target);
  std::string utf16;
  // The target's characters as UTF-16LE; only ASCII is lower-cased, as in
  // the file's bytes.
  for (size_t i = 0; i < utf8.size();) {
    auto [c, n] = DecodeRune(utf8, i);
    // Advancing by at least one byte keeps the loop moving if decoding reports a zero length.
    i += std::max<size_t>(n, 1);
    auto put = [&](char16_t u) {
      utf16.push_back(static_cast<char>(u & 0xff));
      utf16.push_back(static_cast<char>(u >> 8));
    };
    if (c >= 0x10000) {
      // A character above the BMP becomes a surrogate pair: U+1F600 minus 0x10000 is 0xF600,
      // giving 0xD800+0x3D = 0xD83D and 0xDC00+0x200 = 0xDE00.
      c -= 0x10000;
      put(static_cast<char16_t>(0xd800 + (c >> 10)));
      put(static_cast<char16_t>(0xdc00 + (c & 0x3ff)));
    } else {
      put(static_cast<char16_t>(c));
    }
  }
  for (const std::string& folder : folders) {
    std::error_code ec;
    // Unreadable sub-folders are skipped; any other error ends the scan of this folder only.
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      std::error_code sec;
      // Links are skipped, so nothing is read or removed through one.
      if (!it->is_regular_file(sec) || it->is_symlink(sec)) continue;
      const std::string name = it->path().filename().string();
      // The ending is compared without regard to case.
      if (name.size() < ext.size() || !EqualFoldASCII(std::string_view(name).substr(name.size() - ext.size()), ext)) {
        continue;
      }
      auto content = ReadFile(it->path().string());
      if (!content) continue;
      const std::string text = ToLowerASCII(*content);
      if (text.find(utf8) != std::string::npos || text.find(utf16) != std::string::npos) {
        // Removal errors are ignored; a shortcut that cannot be deleted just stays.
        fs::remove(it->path(), sec);
      }
    }
  }
}

bool processRunning(const std::string& name) {
  auto list = platform::Processes();
  // An unavailable process list counts as nothing running, and names match without regard to case.
  if (!list) return false;
  return std::any_of(list->begin(), list->end(),
                     [&](const platform::ProcessEntry& p) { return EqualFoldASCII(p.exeName, name); });
}

MigrationBuild MigrationBuild::Default() {
  MigrationBuild b;
  b.Exe = platform::ExecutablePath;
  b.Channel = selfupdate::Channel;
  b.Version = selfupdate::Version;
  b.PublicKey = selfupdate::PublicKey;
  b.SetupName = platform::SetupProgramName();
  b.ShortcutFolders = platform::ShortcutFolders;
  b.Start = [](const std::string& exe, const std::string& dir) {
    // The installed launcher waits for this process's instance lock and
    // comes up as the primary instance.
    instance::MarkRestart();
    return platform::StartDetached(exe, dir);
  };
  b.TempDir = platform::TempDir();
  return b;
}

// ---- the engine's part

void App::reportMigration(const std::string& result, const std::string& reason) {
  // Without an event address nothing is sent. A report is bounded to 5 s, and a failure is only
  // logged, never passed back.
  if (Config.EventURL.empty()) return;
  const std::string url = Config.EventURL + "?" + migrationQuery(Migration.Channel, reason, result, Migration.Version);
  auto ctx = WithTimeout(Context::Background(), 5s);
  net::Request req;
  req.Method = "POST";
  req.URL = url;
  auto resp = APIClient->Do(ctx, req);
  if (!resp) dbg("migrate: report %s: %v", result, resp.error());
}

Result<TempFile> App::downloadSetup(const Context& ctx) {
  std::string base = Config.SelfUpdateBase;
  while (!base.empty() && base.back() == '/') base.pop_back();
  const std::string url = base + "/" + Migration.SetupName;
  if (!url.starts_with("https://")) return Fail(Sprintf("setup program address %s is not https", url));
  auto resp = TRY(DownloadClient->Get(ctx, url));
  if (resp->StatusCode != 200) return Fail(Sprintf("%s: %s", url, news::StatusLine(resp->StatusCode)));
  TempFile tmp = TRY(TempFile::Create(Migration.TempDir, Migration.SetupName + "-*"));
  Sha256 hash;
  int64_t left = kMaxSetup;
  auto copied = resp->ReadTo([&](std::string_view chunk) -> Status {
    // Once the cap is reached, the rest of the body is read and ignored rather than treated as an
    // error.
    if (left <= 0) return {};
    chunk = chunk.substr(0, static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(chunk.size()))));
    left -= static_cast<int64_t>(chunk.size());
    // The digest covers exactly the bytes written to the file.
    hash.Update(chunk);
    return tmp.Write(chunk);
  });
  if (!copied) return Fail(copied.error());
  TRY(tmp.Close());
  if (!Migration.PublicKey.empty()) {
    // Code from the network runs only when the release key vouches for it.
    auto sigResp = TRY_WRAP("setup program signature", APIClient->Get(ctx, url + ".sig"));
    if (sigResp->StatusCode != 200) {
      return Fail(Sprintf("%s.sig: %s", url, news::StatusLine(sigResp->StatusCode)));
    }
    // The signature is read up to 4096 bytes and trimmed of whitespace before it is verified.
    std::string sig = TRY_WRAP("setup program signature", sigResp->ReadAll(kMaxSignature));
    // The signed statement binds the setup name to that digest, so a signature for another program
    // or another name does not verify.
    const std::string statement = selfupdate::SetupStatement(Migration.SetupName, hash.HexDigest());
    TRY_WRAP("setup program", selfupdate::Verify(Migration.PublicKey, statement, TrimSpace(sig)));
  }
  // The file is closed first, then made executable for its owner only.
  TRY(tmp.Chmod(fs::perms(0700)));
  return tmp;
}

Result<bool> App::migrateLegacy(const Context& ctx, const std::string& dir) {
  // Steps run in order, and each failure carries a reason code for the report.
  if (Migration.ProcessRunning("Client.exe")) {
    return Fail(migrateErr("busy", Error::New("the game is still running")));
  }
  TRY(ensureWritable(dir, Migration.Access));
  auto m = Manifests.Fetch(ctx);
  if (!m) return Fail(migrateErr("manifest", m.error()));
  auto names = legacyGameEntries(dir, *m);
  if (!names) return Fail(migrateErr("list", names.error()));
  // Removed when this function returns, whatever the outcome.
  auto setup = downloadSetup(ctx);
  if (!setup) return Fail(migrateErr("setup-download", setup.error()));
  // The setup program is downloaded and checked before anything moves, so a failed download leaves
  // the folder as it was.
  if (auto st = moveInto(dir, join(dir, kGameFolder), *names); !st) return Fail(migrateErr("move", st.error()));
  // The setup installs silently into the same folder.
  const std::vector<std::string> args = {"/SILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/DIR=" + dir,
                                         "/MERGETASKS=desktopicon"};
  if (auto st = platform::RunAndWait(ctx, setup->path(), args); !st) return Fail(migrateErr("setup-run", st.error()));
  if (auto st = Migration.Start(join(dir, Migration.Launcher), dir); !st) {
    return Fail(migrateErr("start", st.error()));
  }
  return true;
}

Result<bool> App::MigrateLegacy(const Context& ctx) {
  // Returns false, with nothing reported, when the folder is not in the legacy layout. Otherwise
  // every outcome is reported: "handover" on success, "skipped" with the reason code on failure.
  const std::string exe = TRY(Migration.Exe());
  const std::string dir = fs::path(exe).parent_path().string();
  if (!legacyLayout(dir)) return false;
  note(Sprintf("migrate: converting the legacy folder %s", dir));
  auto r = migrateLegacy(ctx, dir);
  if (r) {
    reportMigration("handover", "");
  } else {
    reportMigration("skipped", reasonCode(r.error()));
  }
  return r;
}

void App::finishLegacyMigration(const Context& ctx, const ProgressFunc& progress) {
  auto exe = Migration.Exe();
  if (!exe) return;
  const std::string dir = fs::path(*exe).parent_path().string();
  // No updater means nothing is left to finish, and a legacy layout means the conversion has not
  // happened yet. When running as the legacy launcher itself, the function stops too, since it
  // would try to delete its own executable.
  if (!exists(join(dir, kLegacyUpdater))) return;
  if (legacyLayout(dir)) return;
  if (EqualFoldASCII(fs::path(*exe).filename().string(), kLegacyLauncher)) return;
  // Both paths go through cleaned, so "/x/" and "/x/." compare equal to "/x".
  if (cleaned(Config.GameDir) == cleaned(dir)) return;
  if (progress) {
    UpdateState s;
    s.Message = "Removing the old launcher...";
    progress(s);
  }
  // A failed clean stops before anything is deleted. The updater stays, so the next start tries
  // again.
  if (auto r = Clean(ctx); !r) {
    dbg("migrate: finish: clean: %v", r.error());
    reportMigration("failed", "clean");
    return;
  }
  const std::string old = join(dir, kLegacyLauncher);
  removeLegacyShortcuts(old, Migration.ShortcutFolders ? Migration.ShortcutFolders() : std::vector<std::string>{},
                        platform::ShortcutExtension());
  // The old process may still be ending.
  for (int attempt = 0; attempt < 20; attempt++) {
    std::error_code ec;
    if (fs::remove(old, ec) || !exists(old)) break;
    std::this_thread::sleep_for(Migration.RemoveRetryWait);
  }
  std::error_code ec;
  fs::remove(old + ".old", ec);
  // ec is reused, so only the updater's removal decides the outcome. Removing an absent file is
  // not an error. The updater goes last, so on failure it stays and the next start runs this
  // again.
  fs::remove(join(dir, kLegacyUpdater), ec);
  if (ec) {
    dbg("migrate: finish: %v", PathError("remove", join(dir, kLegacyUpdater), ec));
    reportMigration("failed", "cleanup");
    return;
  }
  // "done" is reported only once the updater is gone.
  reportMigration("done", "");
}

}  // namespace orvane::app
