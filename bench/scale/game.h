// A game folder the size of a large online game, for the scale benchmark and
// its integration test: n files in nested folders, deterministic content, sizes
// like a real game's (mostly 1-16 KiB, some 16-64 KiB, a few up to 1 MiB).
#pragma once

#include <cstdint>
#include <string>

#include "core/error.h"
#include "manifest/manifest.h"

namespace orvane::scalebench {

struct GameSize {
  int64_t files = 0;
  int64_t bytes = 0;
};

// The relative path of file i: "data/zNN/sMMM/fKKK.ext" with 100 files a folder
// and 50 folders a zone, plus a few files at the top.
std::string GamePath(int64_t i);

// The size and content of file i of a game made with seed.
size_t GameFileSize(int64_t i, uint64_t seed);
void GameFileContent(int64_t i, uint64_t seed, std::string& out);

// Writes the n files into dir (made when missing). progress, when not null, is
// called every 10,000 files with the number written.
Result<GameSize> MakeGame(const std::string& dir, int64_t n, uint64_t seed,
                          void (*progress)(int64_t done) = nullptr);

// Writes the store of dir in the publisher's layout (files/<sha256>,
// manifests/<version>.json, manifest.json) without the publisher: the contents
// are hard links to the files of dir (copies where links fail). Every address
// is baseURL + "/" + the store path.
Result<manifest::Manifest> WriteStore(const std::string& dir, int64_t n, const std::string& store,
                                      const std::string& baseURL, int64_t version);

}  // namespace orvane::scalebench
