/*
 * Provides the file helpers. PathError turns an errno or std::error_code into a "<op> <path>:
 * reason" error. TempFile owns an exclusively created file from Create through Write and Close to
 * Commit's rename, and its done_ flag decides whether its destructor deletes the path.
 * WriteFileAtomic chains those steps in a fixed order. ReadFile and MkdirAll stand alone.
 */
#include "core/file.h"

#include <sys/stat.h>

#include <cerrno>
#include <random>

namespace orvane {

namespace fs = std::filesystem;

Error PathError(std::string_view op, const std::string& path, int errnum) {
  std::string prefix(op);
  prefix += ' ';
  prefix += path;
  // Example: op "open" and path "/x" with ENOENT give "open /x: no such file or directory", which
  // is recognised as ErrNotExist.
  return ErrnoError(prefix, errnum);
}

Error PathError(std::string_view op, const std::string& path, std::error_code ec) {
  // On POSIX, codes of these two categories are errno values, so they can reach the errno mapping.
  if (ec.category() == std::generic_category() || ec.category() == std::system_category()) {
    return PathError(op, path, ec.value());
  }
  // Codes from any other category get a plain error that matches no fixed error.
  return Error::New(std::string(op) + " " + path + ": " + ec.message());
}

std::string RandomDigits() {
  // One generator per thread, so concurrent callers share no state.
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  // The value lies in 0 to 4294967295, which is at most ten digits.
  return std::to_string(rng() % 4294967296ULL);
}

Result<TempFile> TempFile::Create(const std::string& dir, std::string_view pattern) {
  std::string pre(pattern), suf;
  // The last "*" splits the pattern into prefix and suffix; with no "*", the whole pattern is the
  // prefix and the number goes at the end.
  if (auto star = pattern.rfind('*'); star != std::string_view::npos) {
    pre = std::string(pattern.substr(0, star));
    suf = std::string(pattern.substr(star + 1));
  }
  for (int attempt = 0; attempt < 10000; ++attempt) {
    std::string name = pre + RandomDigits() + suf;
    std::string p = dir.empty() ? name : (fs::path(dir) / name).string();
    // The "x" flag fails with EEXIST when the name is already taken, so no existing file is ever
    // opened or truncated.
    std::FILE* f = std::fopen(p.c_str(), "wbx");
    if (f) {
      TempFile t;
      t.path_ = p;
      t.f_ = f;
      return t;
    }
    // A name collision tries another number; any other failure stops at once.
    if (errno != EEXIST) return Fail(PathError("open", p, errno));
  }
  return Fail(Error::New("createtemp " + dir + ": too many attempts"));
}

TempFile::TempFile(TempFile&& o) noexcept
    : path_(std::move(o.path_)), f_(o.f_), done_(o.done_), buf_(std::move(o.buf_)) {
  o.f_ = nullptr;
  // The source gives up its file: with a null stream and done_ set, its destructor deletes
  // nothing.
  o.done_ = true;
}

TempFile& TempFile::operator=(TempFile&& o) noexcept {
  if (this != &o) {
    // This object's own temporary file goes first; otherwise it would be left behind.
    Remove();
    path_ = std::move(o.path_);
    f_ = o.f_;
    done_ = o.done_;
    buf_ = std::move(o.buf_);
    o.f_ = nullptr;
    o.done_ = true;
  }
  return *this;
}

TempFile::~TempFile() { Remove(); }

void TempFile::SetBuffer(size_t bytes) {
  if (!f_) return;
  // The buffer is owned here because the stream keeps using it until fclose.
  buf_ = std::make_unique<char[]>(bytes);
  std::setvbuf(f_, buf_.get(), _IOFBF, bytes);
}

Status TempFile::Write(std::string_view data) {
  if (!f_) return Fail(Error::New("write " + path_ + ": file already closed"));
  if (!data.empty() && std::fwrite(data.data(), 1, data.size(), f_) != data.size()) {
    // Reports the errno that fwrite left behind.
    return Fail(PathError("write", path_, errno));
  }
  return {};
}

Status TempFile::Close() {
  if (!f_) return {};
  // The flush result is kept aside so fclose still runs when the flush fails; a flush error is
  // reported before a close error.
  int flushErr = std::fflush(f_) == 0 ? 0 : errno;
  int closeErr = std::fclose(f_) == 0 ? 0 : errno;
  f_ = nullptr;
  buf_.reset();  // the stream's buffer is of no use once it is closed
  if (flushErr) return Fail(PathError("write", path_, flushErr));
  if (closeErr) return Fail(PathError("close", path_, closeErr));
  return {};
}

Status TempFile::Chmod(fs::perms p) {
  std::error_code ec;
  fs::permissions(path_, p, fs::perm_options::replace, ec);
  if (ec) return Fail(PathError("chmod", path_, ec));
  return {};
}

Status TempFile::Commit(const std::string& target) {
  // Close returns success when the file is already closed, so a Commit after Close is fine.
  TRY(Close());
  std::error_code ec;
  fs::rename(path_, target, ec);
  // done_ stays false here, so the temporary file is removed later and the target is left
  // untouched.
  if (ec) return Fail(ErrnoError("rename " + path_ + " " + target, ec.value()));
  // From here path_ names a file that is now the target, and done_ stops Remove from deleting it.
  done_ = true;
  return {};
}

void TempFile::Remove() {
  if (f_) {
    std::fclose(f_);
    f_ = nullptr;
  }
  // A committed or moved-from object skips the delete; setting done_ below makes a second call do
  // nothing.
  if (!done_ && !path_.empty()) {
    std::error_code ec;
    fs::remove(path_, ec);
  }
  done_ = true;
}

Status WriteFileAtomic(const std::string& target, std::string_view data, std::string_view pattern,
                       std::optional<fs::perms> perms) {
  // A target without a folder gives an empty dir, and Create then uses the bare name, that is, the
  // current folder.
  std::string dir = fs::path(target).parent_path().string();
  TempFile t = TRY(TempFile::Create(dir, pattern));
  TRY(t.Write(data));
  // Closed before the chmod and the chmod done before the rename, so the target never appears with
  // other bits; any early return destroys t and so removes the temporary file.
  TRY(t.Close());
  if (perms) TRY(t.Chmod(*perms));
  return t.Commit(target);
}

Result<std::string> ReadFile(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return Fail(PathError("open", path, errno));
  std::string out;
  // A regular file's size is known: one allocation instead of a doubling
  // series of copies (a large manifest is tens of MB).
  struct stat st;
  if (::fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) out.reserve(size_t(st.st_size));
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  // errno is read before fclose can change it.
  int err = std::ferror(f) ? errno : 0;
  std::fclose(f);
  if (err) return Fail(PathError("read", path, err));
  return out;
}

Status MkdirAll(const std::string& dir) {
  // An empty path has nothing to create and counts as success.
  if (dir.empty()) return {};
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return {};
  fs::path p(dir);
  // Create parents first so each new folder gets rwxr-xr-x (before umask).
  if (p.has_parent_path() && p.parent_path() != p) {
    TRY(MkdirAll(p.parent_path().string()));
  }
  // create_directory returns false with no error when the folder already exists; only a real error
  // goes on.
  if (!fs::create_directory(p, ec) && ec) {
    std::error_code ec2;
    // Another process may have made the folder in the meantime, which counts as success.
    if (fs::is_directory(p, ec2)) return {};
    // Something that is not a folder is in the way.
    if (ec.value() == EEXIST) return Fail(PathError("mkdir", dir, ENOTDIR));
    return Fail(PathError("mkdir", dir, ec));
  }
  if (!ec) fs::permissions(p, kDirPerms, fs::perm_options::replace, ec);
  // The final check makes sure the path ends up as a folder.
  if (!fs::is_directory(p, ec)) return Fail(PathError("mkdir", dir, ENOTDIR));
  return {};
}

}  // namespace orvane
