/*
 * Shared helpers of the fuzz checks. Broken reports a failure and aborts. Scratch makes one
 * temporary folder per process on first call and hands out emptied subfolders in it. Put and Get
 * write and read files there. The folder's path lives in a function-local static, set once under
 * call_once, and a handler registered with atexit removes it at exit.
 */
#include "fuzz/check.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

namespace orvane::fuzz {

namespace fs = std::filesystem;

namespace {

// Empty until Scratch has run once, and removeRoot relies on that.
std::string& root() {
  static std::string dir;
  return dir;
}

// Uses the error_code overload, so a failed removal at exit is ignored instead of throwing.
void removeRoot() {
  std::error_code ec;
  if (!root().empty()) fs::remove_all(root(), ec);
}

}  // namespace

// Flushes before abort, which ends the process without running atexit handlers, so the scratch
// folder stays on disk after a failure.
void Broken(std::string_view what, std::string_view message) {
  std::fprintf(stderr, "fuzz check %.*s: %.*s\n", int(what.size()), what.data(), int(message.size()),
               message.data());
  std::fflush(stderr);
  std::abort();
}

std::string Scratch(std::string_view sub) {
  static std::once_flag once;
  // call_once creates the folder only once, even when several threads call Scratch. mkdtemp
  // rewrites the XXXXXX in templ's buffer.
  std::call_once(once, [] {
    std::error_code ec;
    fs::path tmp = fs::temp_directory_path(ec);
    if (ec) tmp = "/tmp";
    std::string templ = (tmp / "orvane-fuzz-XXXXXX").string();
    if (!mkdtemp(templ.data())) Broken("scratch", "cannot make a temporary folder");
    root() = templ;
    std::atexit(removeRoot);
  });
  fs::path dir = fs::path(root()) / sub;
  std::error_code ec;
  // Removes dir first so every call returns an empty folder. Only the creation error is checked.
  fs::remove_all(dir, ec);
  fs::create_directories(dir, ec);
  if (ec) Broken("scratch", "cannot make " + dir.string() + ": " + ec.message());
  return dir.string();
}

void Put(const std::string& dir, std::string_view rel, std::string_view data) {
  fs::path p = fs::path(dir) / rel;
  std::error_code ec;
  // A failure here is not checked directly; it shows up below as the flush failing.
  fs::create_directories(p.parent_path(), ec);
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(data.data(), std::streamsize(data.size()));
  if (!out.flush()) Broken("scratch", "cannot write " + p.string());
}

std::string Get(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace orvane::fuzz
