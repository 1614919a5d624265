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
  std::function<void(const std::string&)> note;  // progress lines, may be empty
};

// Publishes and gives the manifest that was written.
Result<manifest::Manifest> Publish(const Options& opts);

}  // namespace orvane::publish
