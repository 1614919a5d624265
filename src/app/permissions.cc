/*
 * Makes sure the launcher can change files in a legacy game folder. It checks access by renaming
 * LUpdater.exe to a probe name and back. When that probe is denied and the launcher is not
 * elevated, ensureWritable asks for elevation to run the grant tool over the folder for the
 * current user, then probes again. A declined prompt leaves a marker file in the state folder, so
 * later calls fail with "readonly" without asking again. When already elevated, it runs the grant
 * tool directly under a five-minute limit. Every failure is a migrateError carrying the step's
 * code, and the Rights hooks supply identity, elevation and the state folder.
 */
#include "app/permissions.h"

#include <cstdio>
#include <filesystem>

#include "core/file.h"
#include "platform/desktop.h"

namespace orvane::app {

namespace fs = std::filesystem;

using namespace std::chrono_literals;

namespace {

// The folder must contain this file; if it is missing, the probe fails with a not-exist error, not
// a permission error.
constexpr const char* kProbed = "LUpdater.exe";

std::string join(const std::string& dir, std::string_view name) { return (fs::path(dir) / name).string(); }

Status renameFile(const std::string& from, const std::string& to) {
  // errno is read right after the failed rename, so the PathError carries that call's cause.
  if (std::rename(from.c_str(), to.c_str()) != 0) return Fail(PathError("rename", from, errno));
  return {};
}

// symlink_status makes a dangling link count as existing. Errors count as missing.
bool exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

}  // namespace

Error migrateErr(std::string code, std::optional<Error> cause) {
  return Error::FromRecord(migrateError(std::move(code), std::move(cause)));
}

// This also matches when the exit-code error is wrapped in another error.
bool isExitCodeErr(const Error& err) { return err.As<exitCodeErr>() != nullptr; }

// If the first rename succeeds and the second fails, the file stays under the probe name;
// restoreProbe repairs that case.
Status canRename(const std::string& dir, const std::string& name) {
  const std::string path = join(dir, name);
  const std::string probe = path + std::string(kProbeSuffix);
  TRY(renameFile(path, probe));
  TRY(renameFile(probe, path));
  return {};
}

void restoreProbe(const std::string& dir, const std::string& name) {
  const std::string path = join(dir, name);
  const std::string probe = path + std::string(kProbeSuffix);
  // It acts only when the original name is missing, so the rename back never replaces a file that
  // is present.
  if (!exists(path) && exists(probe)) (void)renameFile(probe, path);
}

Status Rights::runElevated(const std::string& file, const std::vector<std::string>& args) const {
  if (RunElevated) return RunElevated(file, args);
  return platform::RunElevated(Tools, file, args, 5min);
}

std::string Rights::stateDir() const { return StateDir.empty() ? platform::StateDir() : StateDir; }

Status ensureWritable(const std::string& dir, const Rights& rights) {
  if (rights.Elevated()) {
    auto user = rights.User();
    if (!user) return Fail(migrateErr("grant", user.error()));
    // Some entries may fail while the rest are granted: the probe decides.
    auto ctx = WithTimeout(Context::Background(), 5min);
    auto run = platform::RunAndWait(ctx, rights.Tools.grantTool, platform::GrantArguments(dir, *user));
    // A non-zero exit is let through; only failing to run the tool at all ends here with "grant".
    if (!run && !isExitCodeErr(run.error())) return Fail(migrateErr("grant", run.error()));
    if (auto probe = canRename(dir, kProbed); !probe) return Fail(migrateErr("readonly-after-grant", probe.error()));
    return {};
  }
  auto probe = canRename(dir, kProbed);
  if (probe) return {};
  // Any probe failure other than a permission error, such as a missing file, returns at once: no
  // prompt and no marker.
  if (!probe.error().Is(ErrPermission)) return Fail(migrateErr("probe", probe.error()));
  const std::string marker = join(rights.stateDir(), kDeclinedMarker);
  // A prompt declined earlier is not shown again.
  if (exists(marker)) return Fail(migrateErr("readonly", probe.error()));
  auto user = rights.User();
  if (!user) return Fail(migrateErr("readonly", probe.error()));
  auto run = rights.runElevated(rights.Tools.grantTool, platform::GrantArguments(dir, *user));
  // Success or a non-zero exit both lead to a second probe, and that probe alone decides the
  // result.
  if (run || isExitCodeErr(run.error())) {
    if (auto again = canRename(dir, kProbed); !again) return Fail(migrateErr("readonly-after-grant", again.error()));
    return {};
  }
  if (run.error().Is(platform::ErrElevationDeclined)) {
    std::error_code ec;
    fs::create_directories(rights.stateDir(), ec);
    // "wx" creates the file only if it does not exist yet. The result is ignored, because the
    // marker only has to exist.
    if (std::FILE* f = std::fopen(marker.c_str(), "wx")) std::fclose(f);
    return Fail(migrateErr("readonly-declined"));
  }
  return Fail(migrateErr("grant", run.error()));
}

}  // namespace orvane::app
