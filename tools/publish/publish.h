// Publishing one game version into a store: content-addressed files, bsdiff
// deltas from the contents of the last versions, the optional packs, the
// first-install archive (whole or in parts) and the manifests.
//
// Store layout (every address in the manifest is the base URL + this path):
//   manifest.json            the current version, canonical form
//   manifests/<N>.json       every published version
//   files/<sha256>           contents
//   deltas/<from>-<to>       bsdiff 4.0 patches between contents
//   archive/<N>.tar.zst      the archive, or archive/<N>.tar.zst.000, .001, ...
//
// A publish may run while launchers update from the store. Every file is
// written under a temporary name (".publish-*.tmp") and renamed into place;
// contents, deltas and the archive come first, then (after a sync of the file
// system) manifests/<N>.json and last manifest.json. A reader therefore never
// meets a manifest that names a file not yet in the store, nor a half-written
// file; a publish that fails or is killed half-way leaves the previous version
// served, and running it again completes it. One publish at a time writes into
// a store (".publish.lock").
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "manifest/manifest.h"

namespace orvane::publish {

struct Options {
  std::string src;
  std::string out;
  int64_t version = 0;
  std::string baseURL;
  bool archive = false;
  int64_t archivePartSize = 0;  // 0: one file
  int archiveLevel = 9;
  std::vector<std::pair<std::string, std::string>> packs;  // id, folder
  std::map<std::string, std::string> packNames;
  std::map<std::string, std::string> packDescriptions;
  int deltaHistory = 2;
  bool prune = false;  // Prune after publishing
  std::function<void(const std::string&)> note;  // progress lines, may be empty
};

// Publishes and gives the manifest that was written.
Result<manifest::Manifest> Publish(const Options& opts);

struct PruneResult {
  std::vector<int64_t> kept;  // versions whose files stay, newest first
  int64_t removed = 0;        // files removed
  int64_t bytes = 0;          // their bytes
};

// Removes from the store what no kept version names: contents, deltas,
// archives and version manifests, and temporary files a killed publish left.
// Kept are the current version (manifest.json) and the max(deltaHistory, 1)
// newest versions before it, so that an update that started before the last
// publish can finish and the next publish finds the contents it makes deltas
// from. Nothing modified after the oldest kept version's manifest is removed,
// named or not.
Result<PruneResult> Prune(const std::string& store, int deltaHistory,
                          const std::function<void(const std::string&)>& note = {});

}  // namespace orvane::publish
