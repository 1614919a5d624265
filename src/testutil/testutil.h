// Helpers for tests: a fresh temporary folder removed at the end, a scoped
// environment variable, small file helpers.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::testutil {

// A new empty folder under $TMPDIR (or /tmp), removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // path()/rel as text.
  std::string operator/(std::string_view rel) const;

 private:
  std::string path_;
};

// Sets (or with nullopt unsets) an environment variable for the scope.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Writes (creating parent folders) and reads whole files.
void WriteFile(const std::string& path, std::string_view data);
std::string ReadFile(const std::string& path);

// Every name below dir, links not followed: files with their content,
// "<dir>" for folders, "-> target" for links, "<special>" for the rest.
std::map<std::string, std::string> Tree(const std::string& dir);

// The patch that Debian's bsdiff makes from old to neu (files "old", "new" and
// "patch" in dir are written on the way); throws when bsdiff fails.
std::string BsdiffPatch(const TempDir& dir, std::string_view old, std::string_view neu);

// The folder of the built programs (<build>/bin), from ORVANE_BIN_DIR or
// the test executable's own location (<build>/tests/../bin).
std::string BinDir();

}  // namespace orvane::testutil
