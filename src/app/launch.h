// Starting one game client for a signed-in account: the executable is checked
// against the last manifest's digest through a descriptor that stays open
// until the process has started from that same descriptor; the command line
// carries the game server, the login token and the store address with its
// ticket. Native executables (ELF or "#!") start directly; a Windows
// executable ("MZ") starts through Wine.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/clients.h"
#include "auth/auth.h"
#include "config/config.h"
#include "core/error.h"
#include "platform/process.h"

namespace orvane::net {
class Client;
}

namespace orvane::app {

// "the game files were modified after the update check - run Verify & repair
// before playing".
extern const Error ErrClientModified;
// A Windows game client, and no Wine to run it with.
extern const Error ErrNoWine;

// The hosts of the game's own web service on which a store address may carry
// the player's ticket: the production and staging web hosts and two more of
// the same deployment.
inline constexpr std::array<std::string_view, 4> storeHosts = {
    "play.vesk-orvane.example",
    "test.vesk-orvane.example",
    "www.vesk-orvane.example",
    "shop.vesk-orvane.example",
};

// The client executable's file name: ClientExe, "Client.exe" when empty.
std::string clientExe(const config::Config& cfg);

// "-vad_server", server, ["-p", port when > 0], "-vad_token", token,
// "-vad_store", the store address with the ticket. authID is not passed.
std::vector<std::string> LaunchArgs(const std::string& token, int64_t authID, const std::string& storeTicket,
                                    const std::string& gameServer, int64_t gamePort,
                                    const std::string& storeURL);
// "-i", server, ["-p", port when > 0].
std::vector<std::string> PlainLaunchArgs(const std::string& gameServer, int64_t gamePort);
// storeURL with its "t" query parameter set to ticket, only for an https
// address without user information on one of storeHosts with port 443 or none;
// every other address (and an empty ticket) unchanged.
std::string StoreURLWithTicket(const std::string& storeURL, const std::string& ticket);

// Display-scaling flags of one executable: the new value, whether to delete
// it, and whether anything changes.
struct DPILayers {
  std::string Value;
  bool Delete = false;
  bool Changed = false;
};
DPILayers dpiLayers(std::string_view current, bool want);
// Sets or clears HIGHDPIAWARE for the executable. This system keeps no such
// flags: it reports no change.
Result<bool> setDPILayer(const std::string& path, bool want);
// Brings the flag in line with the graphics wrapper ("d3d9.dll" in the game
// folder); reports through note.
void syncDPICompat(const std::string& path, const std::string& gameDir,
                   const std::function<void(const std::string&)>& note);

// Opens the executable for reading, held until closed.
Result<std::unique_ptr<platform::OpenFile>> openExclusive(const std::string& path);
// Hashes the executable through the handle it keeps open. expectedSHA empty:
// no check (no handle, empty digest). A different digest: ErrClientModified.
struct Guard {
  std::unique_ptr<platform::OpenFile> File;
  std::string Measured;  // lower-case hex, empty when not checked
};
Result<Guard> guardClient(const std::string& path, const std::string& expectedSHA);

// Whether a process of the executable exeName runs from gameDir (or may:
// when the list or a path cannot be read, the answer is yes).
bool gameProcessRunning(const std::string& gameDir, const std::string& exeName);
// The full path of a process's executable.
std::optional<std::string> imagePath(int64_t pid);

// What a start needs from the last manifest read (the engine's client facts).
struct LaunchFacts {
  int64_t Version = 0;
  std::string ClientSHA;         // expected digest of the executable; empty: none known
  std::string WineDLLOverrides;  // WINEDLLOVERRIDES for a Windows client
};

// One client start at a time, and the digest measured at the last start
// (read by the heartbeat). The engine App owns one.
class Launcher {
 public:
  struct Deps {
    std::function<config::Config()> Config;  // the engine's Config (with remote overrides)
    std::function<LaunchFacts()> Facts;      // the last manifest's client facts
    net::Client* API = nullptr;              // the engine's API client (heartbeat)
    std::function<void(const std::string&)> Note;  // the engine's note callback
    std::chrono::milliseconds BeatInterval{30000};
  };
  explicit Launcher(Deps deps);

  // Starts the client for slot's account and registers it; on any error the
  // slot is released.
  Result<RunningClient> Play(const std::shared_ptr<Slot>& slot, const auth::Session& session);
  // Starts the client process.
  Result<std::unique_ptr<platform::Process>> Launch(const auth::Session& session);
  std::string measuredSHA() const;

 private:
  Deps d_;
  std::mutex launchMu_;  // held through a whole Play
  mutable std::mutex shaMu_;
  std::string measuredSHA_;  // guarded by shaMu_
};

}  // namespace orvane::app
