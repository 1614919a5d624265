/*
 * FolderCursor::Stat keeps the result of the last folder walk, so paths that follow one another in
 * one folder share one GameRoot::Folder call.
 */
#include "platform/safefs.h"

#include <cerrno>

#include "core/file.h"

namespace orvane::platform {

Result<NodeInfo> FolderCursor::Stat(std::string_view rel) {
  size_t slash = rel.rfind('/');
  if (slash == std::string_view::npos) return root_.Stat(rel);
  std::string_view dir = rel.substr(0, slash);
  if (!set_ || dir != dir_) {
    set_ = true;
    dir_.assign(dir);
    folder_.reset();
    missing_ = false;
    if (auto f = root_.Folder(dir)) {
      folder_.emplace(std::move(*f));
    } else {
      missing_ = f.error().Is(ErrNotExist);
    }
  }
  if (folder_) return folder_->Stat(rel.substr(slash + 1));
  // What the walk from the game folder would say, without it.
  if (missing_) return Fail(PathError("stat", root_.Full(rel), ENOENT));
  return root_.Stat(rel);
}

}  // namespace orvane::platform
