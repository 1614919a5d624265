// The first-install archive: a tar stream (ustar headers, pax records for long
// names and large sizes) compressed with Zstandard (window at most 128 MiB),
// written as one file or split into parts of a given size. Everything streams:
// no file is held in memory.
#pragma once

#include <zstd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace orvane::publish {

// One output file of the archive.
struct ArchiveFile {
  std::string path;  // full path on disk
  std::string name;  // file name inside the archive folder
  std::string sha256;
  int64_t size = 0;
};

struct ArchiveResult {
  std::vector<ArchiveFile> files;  // one, or the parts in order
  std::string sha256;              // of the whole compressed stream
  int64_t size = 0;                // bytes of the whole compressed stream
};

// Names of the outputs: base ("7.tar.zst") or, split, base + ".000", ".001", ...
// They are written under temporary names (".publish-<name>-<random>.tmp") and
// renamed to their names by Finish; a writer dropped before Finish removes
// them.
class ArchiveWriter {
 public:
  // partSize 0 writes one file. level is the Zstandard level.
  static Result<std::unique_ptr<ArchiveWriter>> Create(const std::string& dir,
                                                       const std::string& base, int64_t partSize,
                                                       int level = 9);
  ~ArchiveWriter();

  // Starts a regular file entry of size bytes; then exactly size bytes of
  // Write, then EndFile.
  Status BeginFile(std::string_view name, int64_t size, int64_t mtime);
  Status Write(std::string_view data);
  Status EndFile();
  // Ends the tar stream and the compressed frame, closes the outputs.
  Result<ArchiveResult> Finish();

  struct Impl;

 private:
  explicit ArchiveWriter(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The tar header block(s) of one regular file (exposed for tests).
std::string TarHeader(std::string_view name, int64_t size, int64_t mtime);

}  // namespace orvane::publish
