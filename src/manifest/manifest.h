// The published game manifest: records, the lenient parser with its pack
// validation, the canonical writer, the path rule for files in the game folder,
// the composition of base files and enabled packs, and the seed-file tables.
//
// A Manifest is a plain value and is never changed after Parse: WithPacks and
// Bytes work on copies, so several threads may read one manifest at once.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"

namespace orvane::manifest {

class Cache;

// A patch (bsdiff 4.0) from an earlier content of a file to the current one.
struct Delta {
  std::string From;  // "from": digest of the old content this patch applies to
  std::string URL;   // "url"
  int64_t Size = 0;  // "size": bytes of the patch; <= 0 means not given

  bool operator==(const Delta&) const = default;
};

// One game file.
struct Entry {
  std::string Path;           // "path": relative, "/" separators, must pass ValidPath
  std::string SHA256;         // "sha256": digest of the content
  int64_t Size = 0;           // "size": bytes; <= 0 means not given
  std::string URL;            // "url": address of the whole file
  std::vector<Delta> Deltas;  // "deltas": tried in list order (written when not empty)

  bool operator==(const Entry&) const = default;
};

// One part of a split first-install archive.
struct ArchivePart {
  std::string URL;     // "url"
  std::string SHA256;  // "sha256": empty means the part is not verified
  int64_t Size = 0;    // "size"

  bool operator==(const ArchivePart&) const = default;
};

// The first-install download (a tar stream compressed with Zstandard).
struct Archive {
  std::string URL;                 // "url" (written when not empty); ignored when Parts is not empty
  std::string SHA256;              // "sha256" (written when not empty)
  int64_t Size = 0;                // "size": total bytes of all parts (always written)
  std::vector<ArchivePart> Parts;  // "parts" (written when not empty), concatenated in order

  bool operator==(const Archive&) const = default;
};

// An optional pack of extra files the player may switch on.
struct Pack {
  std::string ID;           // "id": 1-64 of a-z 0-9 - _
  std::string Name;         // "name": set to ID by the parser when empty
  std::string Description;  // "description" (written when not empty)
  std::string Version;      // "version" (written when not empty), informational
  int64_t Size = 0;         // "size" (written when not 0)
  std::vector<Entry> Files;  // "files" (always written)

  bool operator==(const Pack&) const = default;
};

// Settings for the non-Windows runtime.
struct Wine {
  std::string DLLOverrides;  // "dllOverrides" (written when not empty)

  bool operator==(const Wine&) const = default;
};

// (done, total) counts of entries.
using ProgressFunc = std::function<void(int64_t done, int64_t total)>;

struct Manifest {
  int64_t Version = 0;                              // "version"
  std::optional<manifest::Archive> Archive;         // "archive" (written when present)
  std::optional<manifest::Wine> Wine;               // "wine" (written when present)
  std::vector<Entry> Files;                         // "files" (an empty list is written as null)
  std::vector<manifest::Pack> Optional;             // "optional" (written when not empty)

  bool operator==(const Manifest&) const = default;

  // The canonical JSON text: base files sorted by Path in byte order, two-space
  // indent, keys in field order, empty optional fields left out, no newline at
  // the end. The manifest itself is not changed.
  Result<std::string> Bytes() const;

  // A copy whose Files are the base files followed, for every pack of Optional
  // (in order) for which enabled(ID) is true, by that pack's files. Optional is
  // carried over unchanged. An empty enabled gives the base files.
  Manifest WithPacks(const std::function<bool(const std::string&)>& enabled) const&;
  // The same, taking this manifest's records instead of copying them (a large
  // game's file list is tens of MB).
  Manifest WithPacks(const std::function<bool(const std::string&)>& enabled) &&;

  // The first pack whose ID equals id exactly, or null. The pointer lives as
  // long as this manifest is not changed.
  const manifest::Pack* Pack(std::string_view id) const;

  // The entries of Files that must be installed into gameDir, in manifest
  // order. A file whose size and modification time match its cache record is
  // taken as unchanged without reading it; other files are hashed (by several
  // threads at once) and those found right are recorded in cache. cache may be
  // null. progress, when given, is called on the calling thread: at most once
  // per 150 ms (the first no earlier than 150 ms after the start) with the
  // number of entries done so far, and once at the end with (total, total).
  // On failure the error of the first failing entry in manifest order is
  // given, and the cache holds exactly the records a one-by-one walk would have
  // left when it stopped there. A cancelled ctx gives ctx's error.
  Result<std::vector<Entry>> Diff(const Context& ctx, const std::string& gameDir, Cache* cache,
                                  const ProgressFunc& progress) const;
};

// Decodes a manifest. Keys match exactly, else without regard to letter case;
// unknown keys are ignored; a value of the wrong kind fails with the decoder's
// message. Base entries whose path fails ValidPath are dropped, and invalid
// packs are dropped (see sanitizePacks).
Result<Manifest> Parse(std::string_view data);
// The same, telling readPast(n) now and then, while the text is read, that
// the first n bytes of data are not needed again unless the whole text is
// read once more (for a mapped file to give their memory back).
Result<Manifest> Parse(std::string_view data, const std::function<void(size_t n)>& readPast);

// True for a clean relative "/"-separated path: not empty, no backslash, colon
// or NUL, no leading "/", no empty, "." or ".." component, no trailing "/".
bool ValidPath(std::string_view path);

// Keeps, in order, the packs that are valid: ID of 1-64 characters out of
// a-z 0-9 - _, not taken by an earlier kept pack, at least one file; every file
// with a valid path, a digest and a URL, its path (ignoring letter case) not a
// base path, not a file of an earlier kept pack and not repeated in the pack.
// Kept packs with an empty Name get their ID as Name.
void sanitizePacks(Manifest& m);

// Files that the game and the player change after installation: installed
// only when missing (compared with Entry.Path exactly).
extern const std::vector<std::string> seedFiles;
bool isSeed(std::string_view path);

// Digest of a known-bad published content of "ressystem/OptionSound.mco".
// This identifies one content of the game's data and belongs to the
// deployment; the value here is a placeholder: the SHA-256 of the ASCII text
// "orvane known-bad OptionSound.mco placeholder" (no newline).
inline constexpr std::string_view kBadOptionSoundDigest =
    "7ac1b2c3e979a1d7657e5aef7e919979b89be974482e4b3c5d02b6276ea1beea";

// For some seed paths, digests of contents known to be bad: such a file is
// replaced even though it is a seed.
extern const std::map<std::string, std::vector<std::string>, std::less<>> badSeedDigests;

// Whether the existing seed file at fullPath (the file of entry) holds a
// known-bad content that the manifest does not itself publish.
bool badSeed(const std::string& fullPath, const Entry& entry);
// The same for a content whose digest is sum.
bool badSeedSum(std::string_view sum, const Entry& entry);

}  // namespace orvane::manifest
