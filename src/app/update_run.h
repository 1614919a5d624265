// The update and verify run: fetch the manifest, note its facts, bootstrap an
// empty folder, sweep switched-off packs, diff, install, record the version.
// Progress is reported throughout as UpdateState records. A file the server
// does not have gets the run one more attempt with the manifest fetched anew.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/update_state.h"
#include "config/config.h"
#include "core/context.h"
#include "core/error.h"
#include "manifest/cache.h"
#include "manifest/manifest.h"

namespace orvane::net {
class Client;
}

namespace orvane::app {

class ManifestSource;

// "file not on the server" (raised by patch application).
extern const Error& errNotOnServer;

// The update run's error when a listed file is still missing on the server
// after the manifest was fetched anew. Unwraps to Cause.
struct ErrPublishing : ErrorRecord {
  explicit ErrPublishing(Error cause) : Cause(std::move(cause)) {}
  Error Cause;
  std::string Message() const override {
    return "The game files are being updated on the server right now. Please try again in a minute.";
  }
  const Error* Unwrap() const override { return &Cause; }
};

// entries without those the launcher never installs over: protected paths and
// the legacy launcher's "Launcher.exe" and "LUpdater.exe" (letter case ignored).
std::vector<manifest::Entry> withoutOwnFiles(const std::vector<manifest::Entry>& entries);

// One update or verify run over the game folder of Config, trusting what
// Cache holds (an empty cache reads every file).
class UpdateRun {
 public:
  struct Deps {
    const config::Config& Config;
    net::Client& Download;
    ManifestSource& Manifests;
    manifest::Cache* Cache = nullptr;
    ProgressFunc Progress;                                        // may be empty
    std::function<void(const manifest::Manifest&)> OnManifest;    // every manifest fetched
    std::function<bool(const std::string&)> PackEnabled;          // required
    std::function<void(const std::string&)> Note;                 // may be empty
    std::function<void(const std::vector<manifest::Entry>&)> OnInstallPlan;  // may be empty
    std::chrono::milliseconds PublishRetryWait{3000};
    // The end step of a legacy-folder migration, after every successful run;
    // may be empty.
    std::function<void(const Context&, const ProgressFunc&)> FinishMigration;
  };
  explicit UpdateRun(Deps deps) : d_(std::move(deps)) {}

  // The run, with one more attempt after a file the server does not have
  // (ErrPublishing when it is missing again); the version installed.
  Result<int64_t> Run(const Context& ctx);

 private:
  Result<int64_t> once(const Context& ctx);
  void report(const UpdateState& s) const;
  // Sets CVERSION of the game's version record to version: always, or only
  // when the record holds another value (or none).
  Status recordVersion(int64_t version, bool always = false);
  // The end step of a legacy-folder migration (Deps::FinishMigration).
  void finishLegacyMigration(const Context& ctx);

  Deps d_;
};

}  // namespace orvane::app
