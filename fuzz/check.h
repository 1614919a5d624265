// Checks of the readers of outside bytes. Each takes any bytes, feeds them to
// one reader the way the launcher meets them, and checks what that reader
// promises beyond not crashing (a canonical form that reads back the same, a
// file that writes back the same bytes, ...). A broken promise ends the
// process through Broken, so that the fuzzer keeps the input and a regression
// test over that input fails.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace orvane::fuzz {

using Bytes = std::span<const uint8_t>;

void CheckManifest(Bytes data);         // the manifest JSON
void CheckFileCache(Bytes data);        // "reslauncher/filecache.txt"
void CheckSettingsIni(Bytes data);      // "reslauncher/settings.ini"
void CheckLauncherJson(Bytes data);     // "launcher.json"
void CheckOvd9Ini(Bytes data);          // "OVD9.ini"
void CheckOptionMco(Bytes data);        // "ressystem/Option.mco"
void CheckBsdiff(Bytes data);           // a bsdiff 4.0 patch with its old content
void CheckTarZstd(Bytes data);          // a Zstandard tar stream with the files expected of it
void CheckLoginAnswer(Bytes data);      // the login service's answer
void CheckNewsFeed(Bytes data);         // the news feed
void CheckServerStatus(Bytes data);     // the server status document
void CheckClientConfig(Bytes data);     // the remote client configuration
void CheckLauncherUpdate(Bytes data);   // the launcher-update document

// The bytes as text.
inline std::string_view Text(Bytes data) {
  return std::string_view(reinterpret_cast<const char*>(data.data()), data.size());
}

// Reports that the reader of what broke its promise, and aborts.
[[noreturn]] void Broken(std::string_view what, std::string_view message);

// A folder of this process's own under the temporary folder, made on first use
// and removed when the process exits; sub names a fresh (emptied) folder in it.
std::string Scratch(std::string_view sub);

// Writes data to dir/rel, making the folders between.
void Put(const std::string& dir, std::string_view rel, std::string_view data);

// The content of path; empty when it cannot be read.
std::string Get(const std::string& path);

}  // namespace orvane::fuzz
