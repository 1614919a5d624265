// Downloads that survive a broken connection, a stall, a cancel or a killed
// process: the bytes received so far stay in a partial file beside the
// target (".resume-<16 hex>.part") with a record of what they are
// (".resume-<16 hex>.json": address, the server's validator, total size,
// expected SHA-256). The next attempt, in the same run or a later one, asks
// only for the rest ("Range" with "If-Range" on the validator) and takes the
// answer only when it is 206 for exactly that range; anything else starts the
// file over. The finished file's SHA-256 is checked over all of its bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "core/context.h"
#include "core/error.h"
#include "net/client.h"
#include "platform/safefs.h"

namespace orvane::patch {

// The answer's status when it is none that a download can use ("http 503").
struct ErrHTTPStatus : ErrorRecord {
  explicit ErrHTTPStatus(int s) : Status(s) {}
  int Status;
  std::string Message() const override;
};

// "hash mismatch": the whole file's digest is not the one wanted.
extern const Error errHashMismatch;
struct HashMismatch : ErrorRecord {
  HashMismatch(std::string got, std::string want) : Got(std::move(got)), Want(std::move(want)) {}
  std::string Got, Want;
  std::string Message() const override;  // "hash mismatch: got X, want Y"
  const Error* Unwrap() const override { return &errHashMismatch; }
};

// What is downloaded: the address, the SHA-256 the whole file must have
// (lower or upper hex; empty: not checked) and its size (0 or less: the
// server's word).
struct Wanted {
  std::string URL;
  std::string SHA256;
  int64_t Size = 0;
  // False: fetched whole into a temporary file every time (see Resumable).
  bool KeepPartial = true;
};

// Whether a game file is downloaded through a partial file that a later
// attempt can go on from (Wanted::KeepPartial): not one of a known size under
// 64 KiB, which costs less to fetch again than its partial file and record
// cost to keep.
inline constexpr int64_t kResumeFrom = 64 * 1024;
inline bool Resumable(const Wanted& w) { return w.Size <= 0 || w.Size >= kResumeFrom; }

// The name of the partial file of w, without a folder.
std::string PartialName(const Wanted& w);
// True for the names of partial files and their records.
bool IsPartialName(std::string_view name);

// Downloads w into the partial file in the folder relDir of root (which must
// exist), going on from what a trusted partial file holds. onBytes, when
// given, is told every chunk written (the bytes already on disk first). On
// success the partial file is complete, checked and closed, and its record
// gone: the file is given (Commit renames it over a file of relDir; when it
// is dropped, the file stays and the next attempt starts it over). On failure the
// bytes that arrived are kept for the next attempt, unless they cannot be
// trusted (more bytes than the size, a wrong digest): then the partial file
// is removed. Without w.KeepPartial the file is fetched whole into a
// temporary file of relDir instead (".patch-<number>.tmp", gone when
// dropped), with no record and nothing kept on failure.
Result<platform::GameTemp> FetchResumable(const Context& ctx, net::Client& client, const platform::GameRoot& root,
                                   const std::string& relDir, const Wanted& w,
                                   const std::function<void(int64_t)>& onBytes = {});

// Removes the partial file (and its record) of w in relDir.
void RemovePartial(const platform::GameRoot& root, const std::string& relDir, const Wanted& w);

}  // namespace orvane::patch
