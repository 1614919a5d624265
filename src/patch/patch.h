// Installing files of a manifest into the game folder: a delta when the file on
// disk has a content that a published patch starts from, else the whole file;
// several files at once, each retried, each landing through a temporary file
// and a rename so a file is always either its old or its new content.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "manifest/manifest.h"
#include "net/client.h"
#include "platform/safefs.h"

namespace orvane::patch {

// "file not on the server": the store answered 404 or 410 for a whole file.
extern const Error errNotOnServer;

// Told after each installed file: (files installed so far in this call, number
// of entries given, the entry just installed: an element of the entries
// given, not a copy). Called from worker threads.
using Progress = std::function<void(int64_t done, int64_t total, const manifest::Entry& entry)>;
// Told, on the worker, what stands at an installed file's path just after it
// landed (the size and time it was written with), before Progress.
using Landed = std::function<void(const manifest::Entry& entry, const Result<platform::NodeInfo>& status)>;

struct Options {
  net::Client* Client = nullptr;  // none: a default download client
  patch::Progress Progress;
  patch::Landed Landed;
  int Concurrency = 1;            // below 1 counts as 1
  // Paths (relative to the game folder, "/" separators) that are never
  // removed, not even when a link, file or special file of that path stands
  // where an entry needs a folder. None: nothing is protected.
  std::function<bool(const std::string& rel)> Protected;
};

// Installs every entry into gameDir; gives the first error ("patch PATH: cause").
// Every file is reached from gameDir without following a link inside it: a
// link at an entry's path is replaced by the new file, and a link, file or
// special file where an entry needs a folder is replaced by a real folder
// unless options.Protected names it.
Status Apply(const Context& ctx, const std::vector<manifest::Entry>& entries, const std::string& gameDir,
             const Options& options);

// The steps, for tests and for the engine.
Status installOne(const Context& ctx, net::Client& client, const std::string& gameDir,
                  const manifest::Entry& entry);
Status installOne(const Context& ctx, net::Client& client, const platform::GameRoot& root,
                  const manifest::Entry& entry, const platform::MayReplace& mayReplace);
// The current file is read only when it is a regular file (never a link, a
// FIFO or a device).
bool installViaDelta(const Context& ctx, net::Client& client, const platform::GameRoot& root,
                     const manifest::Entry& entry);
Status installWhole(const Context& ctx, net::Client& client, const platform::GameRoot& root,
                    const manifest::Entry& entry);
Result<std::string> download(const Context& ctx, net::Client& client, const std::string& url, int64_t size);

}  // namespace orvane::patch
