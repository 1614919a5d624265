// Link-safe file operations inside the game folder. The engine's writes,
// folder creations, renames and removals (update, verify, pack removal) name
// files relative to the game folder; GameRoot resolves those names one
// element at a time from the folder opened once, never following a symbolic
// link below it. So a link planted in the game folder ("data -> /elsewhere")
// cannot lead a write or a removal outside: a link, a file or a special file
// where a folder is needed is no folder at all (it may be replaced by a real
// folder, see MakeFolders), and a link where a file is expected is replaced
// by the new file itself. The game folder's own path may be a link the player
// made; it is followed once, when the root is opened.
//
// Reading is safe from special files too: OpenRead gives regular files only
// and never blocks on a FIFO or reads a device without end.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "platform/fileinfo.h"

namespace orvane::platform {

// "not a regular file": a FIFO, socket, device, folder or link stands where a
// file's content is to be read.
extern const Error ErrNotRegular;
// "not a folder": an element of a path that must be a folder is a link, a
// file or a special file (so the path leads nowhere inside the game folder).
extern const Error ErrNotFolder;

// What stands at a path, the path's last element not followed.
enum class NodeKind { kFile, kFolder, kLink, kOther };

struct NodeInfo {
  NodeKind kind = NodeKind::kOther;
  FileInfo file;  // size and modification time of the node itself (a link's own)

  bool regular() const { return kind == NodeKind::kFile; }
};

// Says whether the node at rel (relative to the game folder, "/" separators),
// a link, file or special file that stands where a folder is needed, may be
// removed to make way for the folder.
using MayReplace = std::function<bool(const std::string& rel)>;

class GameTemp;

// The game folder, opened once. rel names are relative to it with "/"
// between elements; leading "/" are dropped; an empty element, "." or ".."
// is refused. Error texts name the full path (dir joined with rel) as the
// system's own file errors do. Copies share the open folder; every operation
// is safe from several threads.
class GameRoot {
 public:
  // Opens dir (following a link at dir itself). With create, dir and its
  // missing parents are created first. A missing dir is ErrNotExist.
  static Result<GameRoot> Open(const std::string& dir, bool create = false);

  const std::string& dir() const;
  // dir joined with rel, for messages.
  std::string Full(std::string_view rel) const;

  // What stands at rel, not followed. ErrNotExist when nothing does;
  // ErrNotFolder when an element before the last is not a real folder.
  Result<NodeInfo> Stat(std::string_view rel) const;
  // The folder relDir, walked to without following links, as a root of its
  // own (Full names paths as this root would): for many files in one folder,
  // the walk is made once. ErrNotExist or ErrNotFolder as for Stat; an empty
  // relDir gives this root.
  Result<GameRoot> Folder(std::string_view relDir) const;
  // Calls visit(rel) for everything below this root that is not a folder
  // (files, links, special files), rel relative to the root with "/"
  // separators. Only folders reached without a link are entered; a folder
  // that cannot be opened or read is passed by. visit must not change the
  // tree it is walking beyond removing what it was given.
  void ForEachFile(const std::function<void(std::string_view rel)>& visit) const;
  // Opens rel for reading when it is a regular file; ErrNotRegular when a
  // link, folder or special file stands there. Never blocks on a FIFO.
  Result<FileReader> OpenRead(std::string_view rel) const;
  // The whole content of the regular file rel; an error when it holds more
  // than maxBytes, and never more than the file held when it was opened.
  Result<std::string> ReadFile(std::string_view rel, int64_t maxBytes) const;

  // Makes relDir (and every missing folder above it) a real folder. A link,
  // file or special file where a folder is needed is removed first when
  // mayReplace says so for its path; otherwise the error is ErrNotFolder
  // ("mkdir PATH: not a directory"). A null mayReplace replaces nothing.
  Status MakeFolders(std::string_view relDir, const MayReplace& mayReplace) const;
  // MakeFolders, giving the folder as a root of its own (as Folder does): the
  // files written into one folder one after another take one walk.
  Result<GameRoot> MakeFolder(std::string_view relDir, const MayReplace& mayReplace) const;
  // A new file, created exclusively in the existing folder relDir, named by
  // pattern with its last "*" replaced by a random number.
  Result<GameTemp> CreateTemp(std::string_view relDir, std::string_view pattern) const;
  // Opens the regular file rel for appending (created when missing, emptied
  // first with truncate); a link or special file there is ErrNotRegular. The
  // object keeps the file when it goes, so a partial download outlives a
  // failed attempt; Commit renames it over a file of the same folder and
  // Remove deletes it.
  Result<GameTemp> OpenKept(std::string_view rel, bool truncate) const;
  // Removes the file, link or special file at rel (a link itself, never its
  // target). Errors read "remove PATH: reason".
  Status Remove(std::string_view rel) const;
  // Removes the folder rel when it is empty; an error otherwise.
  Status RemoveEmptyFolder(std::string_view rel) const;
  // Renames the file at fromRel over toRel, both inside the game folder. The
  // folders above toRel are made as MakeFolders makes them (mayReplace as
  // there); a link at toRel is replaced itself. Errors read "rename FROM TO:
  // reason".
  Status Rename(std::string_view fromRel, std::string_view toRel, const MayReplace& mayReplace) const;

  struct State;

 private:
  explicit GameRoot(std::shared_ptr<const State> s) : s_(std::move(s)) {}
  std::shared_ptr<const State> s_;
};

// Status calls for many paths of the game folder in a row: the folder of a
// path is walked to once for the paths after it in that folder (manifest
// order keeps a folder's files together), and a folder that is not there
// answers for its files without a walk each. Answers and errors are
// GameRoot::Stat's. For one thread.
class FolderCursor {
 public:
  explicit FolderCursor(GameRoot root) : root_(std::move(root)) {}
  Result<NodeInfo> Stat(std::string_view rel);

 private:
  GameRoot root_;
  bool set_ = false;
  std::string dir_;
  std::optional<GameRoot> folder_;  // empty: the walk failed
  bool missing_ = false;            // the walk found nothing there
};

// A temporary file inside the game folder (GameRoot::CreateTemp). It is
// removed when the object goes unless Commit renamed it over its target.
class GameTemp {
 public:
  GameTemp(GameTemp&&) noexcept;
  GameTemp& operator=(GameTemp&&) noexcept;
  GameTemp(const GameTemp&) = delete;
  ~GameTemp();

  // The full path, for messages.
  std::string path() const;
  // Gathers writes in a buffer of this many bytes (call before the first write).
  void SetBuffer(size_t bytes);
  Status Write(std::string_view data);
  // Flushes and closes; a failed flush still closes.
  Status Close();
  // Closes when open, then renames the file over rel, which must name a file
  // in the temporary file's own folder. A link at rel is replaced itself; an
  // empty folder there is removed first. Errors read "rename TEMP TARGET:
  // reason"; on failure the temporary file stays (removed when the object goes).
  Status Commit(std::string_view rel);
  // Removes the temporary file now.
  void Remove();
  // Flushes and closes without removing the file (what OpenKept opened is
  // kept this way when the object goes).
  void Keep();

  struct State;

 private:
  friend class GameRoot;
  explicit GameTemp(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};

}  // namespace orvane::platform
