/*
 * Test helpers that work on the real file system and process environment. TempDir makes a unique
 * folder with mkdtemp and deletes it recursively when it goes away. ScopedEnv puts a variable back
 * to its earlier value, or unsets it, at scope end. The file helpers throw std::runtime_error when
 * they fail. BsdiffPatch writes its inputs into a TempDir and runs the external bsdiff through the
 * shell, and Tree turns a folder into a path-to-content map that tests can compare.
 */
#include "testutil/testutil.h"

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace orvane::testutil {

namespace fs = std::filesystem;

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp replaces the trailing XXXXXX in place, which is why
  // the template is a writable std::string passed through data().
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/orvane-test-XXXXXX";
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Make everything removable again (tests take write bits away).
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  // The iterator never visits path_ itself, so the root needs the same repair before remove_all.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

std::string TempDir::operator/(std::string_view rel) const { return (fs::path(path_) / rel).string(); }

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // old_ stays empty when the variable did not exist, so the destructor unsets it rather than
  // setting it to an empty value.
  if (const char* v = std::getenv(name_.c_str())) old_ = v;
  if (value) {
    setenv(name_.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

void WriteFile(const std::string& path, std::string_view data) {
  fs::path p(path);
  // A bare name such as "a.txt" has no parent, so no folder is made.
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(data.data(), static_cast<std::streamsize>(data.size()));
  // Checked after the write, so it catches a failed open as well as a failed write.
  if (!f) throw std::runtime_error("write " + path);
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("read " + path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::string BinDir() {
  if (const char* d = std::getenv("ORVANE_BIN_DIR"); d && *d) return d;
  std::error_code ec;
  // A failed readlink is ignored. For /b/tests/prog the result is /b/bin.
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return (self.parent_path().parent_path() / "bin").string();
}

std::string BsdiffPatch(const TempDir& dir, std::string_view old, std::string_view neu) {
  WriteFile(dir / "old", old);
  WriteFile(dir / "new", neu);
  // Each path is single-quoted for the shell, so spaces in TMPDIR do no harm.
  const std::string cmd = "bsdiff '" + (dir / "old") + "' '" + (dir / "new") + "' '" + (dir / "patch") + "'";
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("bsdiff failed: " + cmd);
  return ReadFile(dir / "patch");
}

std::map<std::string, std::string> Tree(const std::string& dir) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> out;
  // Without an error_code any walk error throws. Default options list links without following
  // them.
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = fs::relative(it->path(), dir).string();
    if (it->is_symlink()) {
      out[rel] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      out[rel] = "<dir>";
    } else if (it->is_regular_file()) {
      out[rel] = ReadFile(it->path());
    } else {
      out[rel] = "<special>";
    }
  }
  return out;
}

}  // namespace orvane::testutil
