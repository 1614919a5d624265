// Seams of the preferences file for tests: the layout, the reader, the exe
// folder that IsDev looks in, and the file operations of a save.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/file.h"
#include "prefs/prefs.h"

namespace orvane::prefs {

// The file's bytes for p (environment normalised, empty values left out, one
// trailing line end).
std::string encode(const Prefs& p);
// The record in text; nothing when it is not a preferences object.
std::optional<Prefs> decode(std::string_view text);

// IsDev with the launcher's folder given.
bool isDev(const std::string& exeDir);

// The steps of a read-change-write that can fail for reasons outside the
// launcher.
struct SaveOps {
  std::function<Result<std::string>(const std::string& path)> read = ReadFile;
  std::function<Result<TempFile>(const std::string& dir, std::string_view pattern)> createTemp =
      TempFile::Create;
  std::function<Status(TempFile&, const std::string& target)> rename =
      [](TempFile& t, const std::string& target) { return t.Commit(target); };
  std::function<void(std::chrono::milliseconds)> sleep;  // default: really sleep
};

// The record stored at path for a change: the defaults when no file exists,
// the defaults too when the file is not a preferences object, and the read
// error when the file exists but cannot be read.
Result<Prefs> loadForChange(const std::string& path, const SaveOps& ops);

// Reads the record at path, applies change and writes it back (without taking
// the lock). A read error gives that error and leaves the file alone.
Status update(const std::string& path, const std::function<void(Prefs&)>& change, const SaveOps& ops);

// Writes p to path (without taking the lock): a temporary file in the same
// folder, written, synced and renamed over path, the rename retried. On every
// failure the temporary file is removed and the file at path keeps its content.
Status save(const std::string& path, Prefs p, const SaveOps& ops);

}  // namespace orvane::prefs
