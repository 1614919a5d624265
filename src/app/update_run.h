// The update and verify run: fetch the manifest, note its facts, bootstrap an
// empty folder, sweep switched-off packs, diff, install, record the version.
// Progress is reported throughout as UpdateState records. A file the server
// does not have gets the run one more attempt with the manifest fetched anew.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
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
class TransferControl;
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
    // When set, gives the cache instead of Cache: called once, on a thread of
    // its own while the first manifest is fetched and read.
    std::function<std::unique_ptr<manifest::Cache>()> LoadCache;
    ProgressFunc Progress;                                        // may be empty
    std::function<void(const manifest::Manifest&)> OnManifest;    // every manifest fetched
    std::function<bool(const std::string&)> PackEnabled;          // required
    std::function<void(const std::string&)> Note;                 // may be empty
    std::function<void(const std::vector<manifest::Entry>&)> OnInstallPlan;  // may be empty
    std::chrono::milliseconds PublishRetryWait{3000};
    // The download client's control: its pause shows in the reports, its
    // byte count feeds the estimate of the time left. May be null.
    const net::TransferControl* Control = nullptr;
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
  std::unique_ptr<manifest::Cache> loaded_;  // what Deps::LoadCache gave
  // The sweep of what a killed run left and the cache's load, running while
  // the first manifest is fetched; taken before the game folder is touched.
  std::future<void> prep_;
  int64_t need_ = 0;  // what the last disk-space check counted
  // The partial downloads the sweep at the start of the run passed, while
  // nothing can have added one: the first attempt's bootstrap takes it.
  std::optional<std::vector<std::string>> partialsSeen_;
  // The estimate of the time left: the rate of the current phase (archive
  // bytes, or the bytes the transfers took since the install plan) against
  // what remains of it.
  struct timeLeft {
    std::mutex mu;
    // Guarded by mu.
    int64_t planned = 0, takenAtPlan = 0;
    int64_t phaseTotal = -1, phaseDone0 = 0;
    std::chrono::steady_clock::time_point phaseStart{};
    int64_t Left(const UpdateState& s, const net::TransferControl* control);
  };
  mutable timeLeft eta_;
};

}  // namespace orvane::app
