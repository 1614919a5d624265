// GameRoot on POSIX: every path is walked from the game folder's descriptor
// with openat(O_NOFOLLOW | O_DIRECTORY) per folder, and the last element is
// acted on relative to its folder's descriptor (fstatat without following,
// openat with O_NOFOLLOW, mkdirat, renameat, unlinkat).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "core/file.h"
#include "platform/gamepath.h"
#include "platform/safefs.h"

namespace orvane::platform {

// These are the fixed errors that TaggedError exposes through Unwrap, so callers can recognise a
// refused folder or file whatever path the message names.
const Error ErrNotRegular = Error::New("not a regular file");
const Error ErrNotFolder = Error::New("not a folder");

namespace {

#ifdef O_PATH
// O_PATH opens a folder only as a base for the *at calls, which needs no read permission on it.
// O_NOFOLLOW with O_DIRECTORY makes a link on the path fail with ELOOP or ENOTDIR, which walk
// treats alike.
constexpr int kWalkFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#else
constexpr int kWalkFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#endif

// An error of the system's form ("OP PATH: reason") that is also recognised
// as one of the fixed errors above.
struct TaggedError : ErrorRecord {
  TaggedError(Error text, const Error& tag) : text(std::move(text)), tag(tag) {}
  Error text;
  Error tag;
  // The message keeps the path text, while Unwrap gives the fixed error it stands for.
  std::string Message() const override { return text.message(); }
  const Error* Unwrap() const override { return &tag; }
};

Error notFolder(std::string_view op, const std::string& path) {
  return Error::FromRecord(TaggedError(PathError(op, path, ENOTDIR), ErrNotFolder));
}

Error notRegular(std::string_view op, const std::string& path) {
  return Error::FromRecord(TaggedError(Error::New(std::string(op) + " " + path + ": not a regular file"),
                                       ErrNotRegular));
}

// A descriptor, closed when owned.
class Fd {
 public:
  Fd() = default;
  // A non-owned Fd wraps a descriptor that belongs elsewhere, such as the root's, and never closes
  // it.
  Fd(int fd, bool owned) : fd_(fd), owned_(owned) {}
  // The moved-from Fd keeps its owned_ flag but holds -1, so its reset closes nothing.
  Fd(Fd&& o) noexcept : fd_(o.fd_), owned_(o.owned_) { o.fd_ = -1; }
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.fd_;
      owned_ = o.owned_;
      o.fd_ = -1;
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  // Gives the descriptor up: the caller closes it.
  int release() {
    // A non-owned descriptor gives -1, since the caller must not close what it does not own.
    int fd = owned_ ? fd_ : -1;
    owned_ = false;
    fd_ = -1;
    return fd;
  }

 private:
  void reset() {
    if (owned_ && fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
  bool owned_ = false;
};

// rel split into its elements; leading "/" dropped.
Result<std::vector<std::string>> split(std::string_view rel) {
  while (!rel.empty() && rel.front() == '/') rel.remove_prefix(1);
  // Example: "/a/b" gives {"a", "b"}; "" and "/" give no elements, meaning the folder itself.
  std::vector<std::string> out;
  if (rel.empty()) return out;
  size_t start = 0;
  while (true) {
    size_t end = rel.find('/', start);
    std::string_view el = rel.substr(start, end == std::string_view::npos ? end : end - start);
    // Empty elements (from "a//b" or a trailing "/"), "." and ".." are refused, so no element can
    // climb out of the root.
    if (el.empty() || el == "." || el == "..") {
      return Fail(Error::New("invalid path in the game folder: \"" + std::string(rel) + "\""));
    }
    out.emplace_back(el);
    if (end == std::string_view::npos) return out;
    start = end + 1;
  }
}

// Example: {"a", "b", "c"} with n 2 gives "a/b"; n 0 gives "".
std::string joinFirst(const std::vector<std::string>& el, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    if (i) out += '/';
    out += el[i];
  }
  return out;
}

int openRetry(int dir, const char* name, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::openat(dir, name, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

struct GameRoot::State {
  std::string dir;
  // dir is the path used in messages, and fd is the open folder that all *at calls start from; fd
  // is closed when the State goes.
  int fd = -1;
  ~State() {
    if (fd >= 0) ::close(fd);
  }
};

namespace {

// The folder made of the first n elements of el, walked from the root
// without following links. Without create, a missing folder is ErrNotExist
// and a non-folder ErrNotFolder, both naming target (the path the caller acts
// on). With create, missing folders are made (rwxr-xr-x) and a non-folder is
// replaced when mayReplace allows.
Result<Fd> walk(const GameRoot& root, int rootFd, const std::vector<std::string>& el, size_t n,
                std::string_view op, const std::string& target, bool create, const MayReplace* mayReplace) {
  // The walk starts from the root's descriptor without owning it. With n 0, this non-owned Fd is
  // what gets returned.
  Fd cur(rootFd, false);
  for (size_t i = 0; i < n; ++i) {
    const char* name = el[i].c_str();
    // Each level allows up to four opens: the first, and three more after a folder was made or
    // replaced, since with create the loop goes back to open the element again. Without create,
    // the first failure ends the walk.
    for (int tries = 0;; ++tries) {
      int fd = openRetry(cur.get(), name, kWalkFlags);
      if (fd >= 0) {
        cur = Fd(fd, true);
        break;
      }
      int err = errno;
      // Once the retries are used up, the last open's error is reported with the path up to this
      // element.
      if (tries >= 3) return Fail(PathError(create ? "mkdir" : op, root.Full(joinFirst(el, i + 1)), err));
      if (!create) {
        // Without create, a link, file or other non-folder on the way is reported against target,
        // not against the element where it was met.
        if (err == ELOOP || err == ENOTDIR) return Fail(notFolder(op, target));
        return Fail(PathError(op, target, err));
      }
      std::string sofar = joinFirst(el, i + 1);
      if (err == ELOOP || err == ENOTDIR) {
        // A link, file or special file where the folder is needed.
        if (!mayReplace || !*mayReplace || !(*mayReplace)(sofar)) return Fail(notFolder("mkdir", root.Full(sofar)));
        // unlinkat without AT_REMOVEDIR removes the link or file but never a folder. ENOENT means
        // it went away meanwhile, and mkdir goes ahead.
        if (::unlinkat(cur.get(), name, 0) != 0 && errno != ENOENT) {
          return Fail(PathError("remove", root.Full(sofar), errno));
        }
      } else if (err != ENOENT) {
        return Fail(PathError("mkdir", root.Full(sofar), err));
      }
      if (::mkdirat(cur.get(), name, 0755) != 0) {
        if (errno == EEXIST) continue;  // made meanwhile: open it again
        return Fail(PathError("mkdir", root.Full(sofar), errno));
      }
      // The new folder gets rwxr-xr-x whatever the umask, as MkdirAll gives.
      int dfd = openRetry(cur.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      // If the new folder cannot be opened, for example because it was swapped for a link in
      // between, the loop opens this element again from the start.
      if (dfd < 0) continue;
      (void)::fchmod(dfd, 0755);
      cur = Fd(dfd, true);
      break;
    }
  }
  return cur;
}

NodeInfo nodeInfo(const struct stat& st) {
  NodeInfo n;
  if (S_ISREG(st.st_mode)) {
    n.kind = NodeKind::kFile;
  } else if (S_ISDIR(st.st_mode)) {
    n.kind = NodeKind::kFolder;
  } else if (S_ISLNK(st.st_mode)) {
    n.kind = NodeKind::kLink;
  }
  n.file.size = static_cast<int64_t>(st.st_size);
  // Example: 2 s and 5 ns give 2000000005. Types other than file, folder and link leave kind as
  // NodeInfo sets it.
  n.file.modNanos = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  n.file.isDir = S_ISDIR(st.st_mode);
  return n;
}

}  // namespace

Result<GameRoot> GameRoot::Open(const std::string& dir, bool create) {
  // With create, the whole chain up to dir is made first through MkdirAll. The root itself is then
  // opened following links, unlike every path below it.
  if (create) TRY(MkdirAll(dir));
  auto s = std::make_shared<State>();
  s->dir = dir;
  int fd;
  do {
    // An empty dir opens the current folder.
    fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Fail(PathError("open", dir, errno));
  s->fd = fd;
  return GameRoot(std::move(s));
}

const std::string& GameRoot::dir() const { return s_->dir; }

std::string GameRoot::Full(std::string_view rel) const { return GamePath(s_->dir, rel); }

Result<GameRoot> GameRoot::Folder(std::string_view relDir) const {
  auto el = TRY(split(relDir));
  // An empty relDir or "/" gives this same root.
  if (el.empty()) return *this;
  std::string full = Full(relDir);
  Fd dir = TRY(walk(*this, s_->fd, el, el.size(), "stat", full, false, nullptr));
  auto s = std::make_shared<State>();
  s->dir = std::move(full);
  // The walk's descriptor is owned here because el has at least one element; release hands it to
  // the new State.
  s->fd = dir.release();
  return GameRoot(std::move(s));
}

namespace {

// Walks the folder open at dirFd (taken over and closed here) with its path
// rel ("" for the root, else ending in "/"); readdir's type spares a status
// call per entry where the file system gives it.
void forEachFile(int dirFd, std::string& rel, const std::function<void(std::string_view)>& visit) {
  // fdopendir takes over dirFd, so closedir at the end closes it; when fdopendir fails, it is
  // closed by hand.
  DIR* d = ::fdopendir(dirFd);
  if (!d) {
    ::close(dirFd);
    return;
  }
  const size_t base = rel.size();
  std::vector<std::string> folders;
  while (struct dirent* ent = ::readdir(d)) {
    const char* name = ent->d_name;
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
    // A link counts as a file here, since d_type or the no-follow fstatat reports it as a link.
    // Sub-folders are opened with O_NOFOLLOW, so no link is ever entered.
    bool folder = ent->d_type == DT_DIR;
    if (ent->d_type == DT_UNKNOWN) {
      struct stat st;
      folder = ::fstatat(::dirfd(d), name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    if (folder) {
      folders.emplace_back(name);
      continue;
    }
    // rel is one buffer for the whole walk: each name is written after base and cut back
    // afterwards, so the view passed to visit is valid only during that call.
    rel.resize(base);
    rel.append(name);
    visit(rel);
  }
  // Sub-folders after the folder's own entries: one descriptor open per level.
  for (const std::string& f : folders) {
    int sub = ::openat(::dirfd(d), f.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // A sub-folder that cannot be opened, such as one swapped for a link, is skipped without a
    // report.
    if (sub < 0) continue;
    rel.resize(base);
    rel.append(f);
    rel.push_back('/');
    forEachFile(sub, rel, visit);
  }
  rel.resize(base);
  ::closedir(d);
}

}  // namespace

void GameRoot::ForEachFile(const std::function<void(std::string_view rel)>& visit) const {
  // A fresh descriptor of the root is opened because closedir will close whatever forEachFile is
  // given, and the root's own descriptor must stay open.
  int fd = ::openat(s_->fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  std::string rel;
  forEachFile(fd, rel, visit);
}

Result<NodeInfo> GameRoot::Stat(std::string_view rel) const {
  // A name in this folder itself (a folder root's usual question): no walk,
  // and nothing built unless it fails.
  if (!rel.empty() && rel.size() < 256 && rel != "." && rel != ".." && rel.find('/') == std::string_view::npos) {
    // The name fits the 256-byte buffer with its terminator because rel is shorter than 256. "."
    // and ".." take the general path, where split refuses them. Example: "save.dat" is stat'ed
    // straight from the root descriptor.
    char name[256];
    rel.copy(name, rel.size());
    name[rel.size()] = 0;
    struct stat st;
    if (::fstatat(s_->fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      int err = errno;
      return Fail(PathError("stat", Full(rel), err));
    }
    return nodeInfo(st);
  }
  auto el = TRY(split(rel));
  std::string full = Full(rel);
  struct stat st;
  // An empty rel or "/" stats the root folder itself.
  if (el.empty()) {
    if (::fstat(s_->fd, &st) != 0) return Fail(PathError("stat", full, errno));
    return nodeInfo(st);
  }
  // Only the parent folders are walked; the last element is stat'ed without following links, so a
  // link is reported as kLink.
  Fd dir = TRY(walk(*this, s_->fd, el, el.size() - 1, "stat", full, false, nullptr));
  if (::fstatat(dir.get(), el.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return Fail(PathError("stat", full, errno));
  }
  return nodeInfo(st);
}

Result<FileReader> GameRoot::OpenRead(std::string_view rel) const {
  auto el = TRY(split(rel));
  std::string full = Full(rel);
  // The root is a folder, so reading it is refused as not regular.
  if (el.empty()) return Fail(notRegular("open", full));
  Fd dir = TRY(walk(*this, s_->fd, el, el.size() - 1, "open", full, false, nullptr));
  const char* name = el.back().c_str();
  struct stat st;
  if (::fstatat(dir.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) return Fail(PathError("open", full, errno));
  // This check refuses links and special files before any open. The same test is repeated on the
  // opened descriptor, since the name can change between the two.
  if (!S_ISREG(st.st_mode)) return Fail(notRegular("open", full));
  // O_NONBLOCK: should a FIFO take the file's place meanwhile, the open does
  // not wait for a writer; it is refused below.
  int fd = openRetry(dir.get(), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // ELOOP from O_NOFOLLOW means the name has become a link.
    if (errno == ELOOP) return Fail(notRegular("open", full));
    return Fail(PathError("open", full, errno));
  }
  FileReader r(fd, full);
  if (::fstat(fd, &st) != 0) return Fail(PathError("open", full, errno));
  if (!S_ISREG(st.st_mode)) return Fail(notRegular("open", full));
  // O_NONBLOCK stays: it does nothing to a regular file's reads, and two
  // fcntl calls a file add up over a game of many small files.
  return r;
}

Result<std::string> GameRoot::ReadFile(std::string_view rel, int64_t maxBytes) const {
  FileReader r = TRY(OpenRead(rel));
  struct stat st;
  if (::fstat(r.fd_, &st) != 0) return Fail(PathError("read", r.path_, errno));
  const int64_t size = st.st_size;
  // Example: maxBytes 100 and a 150-byte file fail before any read. The size tested is the one at
  // open; growth after that is caught below.
  if (size > maxBytes) {
    return Fail(Error::New("read " + r.path_ + ": file larger than " + std::to_string(maxBytes) + " bytes"));
  }
  // One byte more than the file held tells a file that grows while read.
  std::string out(static_cast<size_t>(size) + 1, '\0');
  size_t got = 0;
  while (got < out.size()) {
    size_t n = TRY(r.Read(out.data() + got, out.size() - got));
    if (n == 0) break;
    got += n;
  }
  // Example: a 10-byte file gets an 11-byte buffer, and if 11 bytes arrive the file grew. A file
  // that shrank just returns fewer bytes.
  if (static_cast<int64_t>(got) > size) return Fail(Error::New("read " + r.path_ + ": file changed while read"));
  out.resize(got);
  return out;
}

Status GameRoot::MakeFolders(std::string_view relDir, const MayReplace& mayReplace) const {
  auto el = TRY(split(relDir));
  // Missing folders are made, and non-folders are replaced only when mayReplace agrees. An empty
  // relDir walks nothing and succeeds.
  TRY(walk(*this, s_->fd, el, el.size(), "mkdir", Full(relDir), true, &mayReplace));
  return {};
}

Result<GameRoot> GameRoot::MakeFolder(std::string_view relDir, const MayReplace& mayReplace) const {
  auto el = TRY(split(relDir));
  std::string full = Full(relDir);
  Fd dir = TRY(walk(*this, s_->fd, el, el.size(), "mkdir", full, true, &mayReplace));
  // This check comes after the walk because an empty walk returns the root's non-owned descriptor,
  // and releasing it would give -1.
  if (el.empty()) return *this;
  auto s = std::make_shared<State>();
  s->dir = std::move(full);
  s->fd = dir.release();
  return GameRoot(std::move(s));
}

Status GameRoot::Remove(std::string_view rel) const {
  auto el = TRY(split(rel));
  std::string full = Full(rel);
  // The root cannot be removed through itself.
  if (el.empty()) return Fail(PathError("remove", full, EISDIR));
  Fd dir = TRY(walk(*this, s_->fd, el, el.size() - 1, "remove", full, false, nullptr));
  // Without AT_REMOVEDIR, unlinkat removes files and links but fails on folders.
  if (::unlinkat(dir.get(), el.back().c_str(), 0) != 0) return Fail(PathError("remove", full, errno));
  return {};
}

Status GameRoot::RemoveEmptyFolder(std::string_view rel) const {
  auto el = TRY(split(rel));
  std::string full = Full(rel);
  if (el.empty()) return Fail(PathError("remove", full, EBUSY));
  Fd dir = TRY(walk(*this, s_->fd, el, el.size() - 1, "remove", full, false, nullptr));
  // AT_REMOVEDIR removes only an empty folder; a folder with entries fails.
  if (::unlinkat(dir.get(), el.back().c_str(), AT_REMOVEDIR) != 0) return Fail(PathError("remove", full, errno));
  return {};
}

Status GameRoot::Rename(std::string_view fromRel, std::string_view toRel, const MayReplace& mayReplace) const {
  auto from = TRY(split(fromRel));
  auto to = TRY(split(toRel));
  std::string what = "rename " + Full(fromRel) + " " + Full(toRel);
  if (from.empty() || to.empty()) return Fail(ErrnoError(what, EBUSY));
  Fd fromDir = TRY(walk(*this, s_->fd, from, from.size() - 1, "rename", Full(fromRel), false, nullptr));
  // The source's folders must already exist, while the target's are made as needed under
  // mayReplace's rule.
  Fd toDir = TRY(walk(*this, s_->fd, to, to.size() - 1, "rename", Full(toRel), true, &mayReplace));
  const char* leaf = to.back().c_str();
  int rc = ::renameat(fromDir.get(), from.back().c_str(), toDir.get(), leaf);
  // Renaming onto an existing folder fails with EISDIR. An empty folder there is removed and the
  // rename tried once more; for a non-empty one, errno keeps the removal's error, and that is what
  // gets reported.
  if (rc != 0 && errno == EISDIR && ::unlinkat(toDir.get(), leaf, AT_REMOVEDIR) == 0) {
    rc = ::renameat(fromDir.get(), from.back().c_str(), toDir.get(), leaf);
  }
  if (rc != 0) return Fail(ErrnoError(what, errno));
  return {};
}

struct GameTemp::State {
  State(GameRoot r, Fd d, std::string rd) : root(std::move(r)), dir(std::move(d)), relDir(std::move(rd)) {}
  GameRoot root;
  Fd dir;
  std::string relDir;  // elements joined with "/"
  // The file's name within dir.
  std::string name;
  // -1 once the file is closed.
  int fd = -1;
  // Nothing remains to remove; set by Commit, Keep and Remove.
  bool done = false;
  bool keep = false;  // OpenKept: the file stays when the object goes
  // 0 writes straight through; otherwise Write gathers data in buf up to this size.
  size_t bufCap = 0;
  std::string buf;

  std::string path() const { return root.Full(relDir.empty() ? name : relDir + "/" + name); }

  // Continues after short writes and retries EINTR; any other error stops with the rest unwritten.
  Status writeAll(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::write(fd, data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return Fail(PathError("write", path(), errno));
      }
      data.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }
};

Result<GameTemp> GameRoot::CreateTemp(std::string_view relDir, std::string_view pattern) const {
  auto el = TRY(split(relDir));
  std::string full = Full(relDir);
  Fd dir = TRY(walk(*this, s_->fd, el, el.size(), "open", full, false, nullptr));
  std::string pre(pattern), suf;
  // Example: "save*.tmp" gives "save" + digits + ".tmp". Only the last '*' is replaced, and
  // without one the digits are appended.
  if (auto star = pattern.rfind('*'); star != std::string_view::npos) {
    pre = std::string(pattern.substr(0, star));
    suf = std::string(pattern.substr(star + 1));
  }
  // relDir is rebuilt from the elements, so "/a/b" is stored as "a/b" and Commit can compare it
  // with its target's folder.
  auto st = std::make_unique<GameTemp::State>(*this, std::move(dir), joinFirst(el, el.size()));
  // Up to 10000 names are tried; only EEXIST leads to the next one.
  for (int attempt = 0; attempt < 10000; ++attempt) {
    st->name = pre + RandomDigits() + suf;
    // O_CREAT | O_EXCL never opens an existing name, links included, so a name already taken just
    // means another try.
    int fd = openRetry(st->dir.get(), st->name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      st->fd = fd;
      return GameTemp(std::move(st));
    }
    if (errno != EEXIST) {
      st->done = true;
      return Fail(PathError("open", st->path(), errno));
    }
  }
  st->done = true;
  return Fail(Error::New("createtemp " + full + ": too many attempts"));
}

Result<GameTemp> GameRoot::OpenKept(std::string_view rel, bool truncate) const {
  auto el = TRY(split(rel));
  std::string full = Full(rel);
  if (el.empty()) return Fail(notRegular("open", full));
  Fd dir = TRY(walk(*this, s_->fd, el, el.size() - 1, "open", full, false, nullptr));
  auto st = std::make_unique<GameTemp::State>(*this, std::move(dir), joinFirst(el, el.size() - 1));
  st->name = el.back();
  // With keep set, the destructor and move assignment close the file instead of removing it.
  st->keep = true;
  // O_APPEND puts each write at the end of the file, and truncate empties it first. O_NONBLOCK
  // only lets the open pass a FIFO without waiting, and is cleared once the file is shown to be
  // regular.
  int flags = O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (truncate ? O_TRUNC : 0);
  int fd = openRetry(st->dir.get(), st->name.c_str(), flags, 0666);
  if (fd < 0) {
    st->done = true;
    if (errno == ELOOP) return Fail(notRegular("open", full));
    return Fail(PathError("open", full, errno));
  }
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    st->done = true;
    return Fail(notRegular("open", full));
  }
  int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0) (void)::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  st->fd = fd;
  return GameTemp(std::move(st));
}

GameTemp::GameTemp(std::unique_ptr<State> s) : s_(std::move(s)) {}
GameTemp::GameTemp(GameTemp&&) noexcept = default;
GameTemp& GameTemp::operator=(GameTemp&& o) noexcept {
  if (this != &o) {
    // The file this object holds is finished by its own rule, kept or removed, before the other
    // object's file is taken over.
    if (s_ && s_->keep) {
      Keep();
    } else {
      Remove();
    }
    s_ = std::move(o.s_);
  }
  return *this;
}
GameTemp::~GameTemp() {
  if (s_ && s_->keep) {
    Keep();
  } else {
    Remove();
  }
}

void GameTemp::Keep() {
  if (!s_) return;
  (void)Close();
  s_->done = true;
}

std::string GameTemp::path() const { return s_ ? s_->path() : std::string(); }

void GameTemp::SetBuffer(size_t bytes) {
  if (!s_) return;
  s_->bufCap = bytes;
  // Setting 0 turns buffering off for later writes.
  s_->buf.reserve(bytes);
}

Status GameTemp::Write(std::string_view data) {
  if (!s_ || s_->fd < 0) return Fail(Error::New("write " + path() + ": file already closed"));
  if (s_->bufCap == 0) return s_->writeAll(data);
  // Example: bufCap 8, 5 bytes held and 4 new makes 9 > 8, so the 5 are written first and the 4
  // are then held. 10 new bytes would go straight out after the flush.
  if (s_->buf.size() + data.size() > s_->bufCap) {
    TRY(s_->writeAll(s_->buf));
    s_->buf.clear();
    if (data.size() >= s_->bufCap) return s_->writeAll(data);
  }
  s_->buf.append(data);
  return {};
}

Status GameTemp::Close() {
  if (!s_ || s_->fd < 0) return {};
  Status flushed = s_->writeAll(s_->buf);
  s_->buf.clear();
  // The descriptor is closed even when the flush failed, and the flush error is reported first.
  // EINTR from close is not reported.
  int closeErr = ::close(s_->fd) == 0 ? 0 : errno;
  s_->fd = -1;
  if (!flushed) return flushed;
  if (closeErr && closeErr != EINTR) return Fail(PathError("close", path(), closeErr));
  return {};
}

Status GameTemp::Commit(std::string_view rel) {
  if (!s_ || s_->done) return Fail(Error::New("rename: temporary file already gone"));
  TRY(Close());
  auto el = TRY(split(rel));
  std::string target = s_->root.Full(rel);
  // Example: a temporary file in "saves" may be committed to "saves/slot1", but not to "slot1" or
  // "saves/old/slot1"; the rename stays within one folder descriptor.
  if (el.empty() || joinFirst(el, el.size() - 1) != s_->relDir) {
    return Fail(Error::New("rename " + path() + " " + target + ": not in the temporary file's folder"));
  }
  const char* leaf = el.back().c_str();
  // renameat replaces an existing file of that name in one step.
  int rc = ::renameat(s_->dir.get(), s_->name.c_str(), s_->dir.get(), leaf);
  if (rc != 0 && errno == EISDIR && ::unlinkat(s_->dir.get(), leaf, AT_REMOVEDIR) == 0) {
    rc = ::renameat(s_->dir.get(), s_->name.c_str(), s_->dir.get(), leaf);
  }
  if (rc != 0) return Fail(ErrnoError("rename " + path() + " " + target, errno));
  // Only a successful rename sets done; after a failure, the destructor still removes the
  // temporary file.
  s_->done = true;
  return {};
}

void GameTemp::Remove() {
  if (!s_) return;
  // Buffered data is dropped, not written, when the file is removed.
  if (s_->fd >= 0) {
    ::close(s_->fd);
    s_->fd = -1;
  }
  // A name that is already gone, or cannot be removed, is not reported.
  if (!s_->done) (void)::unlinkat(s_->dir.get(), s_->name.c_str(), 0);
  s_->done = true;
}

}  // namespace orvane::platform
