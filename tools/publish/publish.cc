#include "publish/publish.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>

#include "core/file.h"
#include "core/format.h"
#include "core/sha256.h"
#include "publish/archive_writer.h"
#include "publish/bsdiff_create.h"

namespace fs = std::filesystem;

namespace orvane::publish {
namespace {

// Archive entries carry a fixed time so that the same content always gives
// the same archive (2020-01-01T00:00:00Z).
constexpr int64_t kArchiveMTime = 1577836800;
constexpr size_t kBuf = 1 << 20;

struct SourceFile {
  std::string rel;   // "/"-separated path in the game folder
  std::string full;  // path on disk
  int64_t size = 0;
};

Result<std::vector<SourceFile>> listFiles(const std::string& root) {
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return Fail(Sprintf("%s is not a folder", root));
  std::vector<SourceFile> out;
  fs::recursive_directory_iterator it(root, ec), end;
  if (ec) return Fail(PathError("open", root, ec));
  for (; it != end; it.increment(ec)) {
    if (ec) return Fail(PathError("walk", root, ec));
    const auto& de = *it;
    if (de.is_directory(ec) && !de.is_symlink(ec)) continue;
    std::string rel = fs::relative(de.path(), root, ec).generic_string();
    if (de.is_symlink(ec) || !de.is_regular_file(ec)) {
      return Fail(Sprintf("%s: only regular files and folders can be published", rel));
    }
    if (!manifest::ValidPath(rel)) return Fail(Sprintf("%q: not a valid game path", rel));
    out.push_back({rel, de.path().string(), static_cast<int64_t>(de.file_size(ec))});
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.rel < b.rel; });
  return out;
}

class Publisher {
 public:
  explicit Publisher(const Options& o) : o_(o) {
    std::string b = o.baseURL;
    while (!b.empty() && b.back() == '/') b.pop_back();
    base_ = b;
  }

  Result<manifest::Manifest> Run();

 private:
  std::string url(const std::string& storePath) const { return base_ + "/" + storePath; }
  std::string store(const std::string& rel) const { return (fs::path(o_.out) / rel).string(); }
  void note(const std::string& s) const {
    if (o_.note) o_.note(s);
  }

  // Copies one file into files/<sha256> (and into the archive when given),
  // reading it once.
  Result<manifest::Entry> ingest(const SourceFile& f, ArchiveWriter* archive);
  Status addDeltas(manifest::Entry& e, const std::vector<manifest::Manifest>& history);
  Result<std::vector<manifest::Manifest>> loadHistory() const;

  const Options& o_;
  std::string base_;
  int64_t deltasMade_ = 0, deltasReused_ = 0;
};

Result<manifest::Entry> Publisher::ingest(const SourceFile& f, ArchiveWriter* archive) {
  std::ifstream in(f.full, std::ios::binary);
  if (!in) return Fail(PathError("open", f.full, errno));
  auto tmp = TRY(TempFile::Create(store("files"), ".publish-*.tmp"));
  tmp.SetBuffer(kBuf);
  Sha256 sha;
  if (archive != nullptr) TRY(archive->BeginFile(f.rel, f.size, kArchiveMTime));
  std::vector<char> buf(kBuf);
  int64_t total = 0;
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    auto n = static_cast<size_t>(in.gcount());
    if (n == 0) break;
    total += static_cast<int64_t>(n);
    if (total > f.size) return Fail(Sprintf("%s changed while it was published", f.rel));
    std::string_view chunk(buf.data(), n);
    sha.Update(chunk);
    TRY(tmp.Write(chunk));
    if (archive != nullptr) TRY(archive->Write(chunk));
  }
  if (in.bad()) return Fail(PathError("read", f.full, EIO));
  if (total != f.size) return Fail(Sprintf("%s changed while it was published", f.rel));
  if (archive != nullptr) TRY(archive->EndFile());
  manifest::Entry e;
  e.Path = f.rel;
  e.SHA256 = sha.HexDigest();
  e.Size = f.size;
  e.URL = url("files/" + e.SHA256);
  std::string target = store("files/" + e.SHA256);
  std::error_code ec;
  if (fs::exists(target, ec) && static_cast<int64_t>(fs::file_size(target, ec)) == f.size) {
    tmp.Remove();  // content already in the store
  } else {
    TRY(tmp.Close());
    TRY(tmp.Chmod(kFilePerms));
    TRY(tmp.Commit(target));
  }
  return e;
}

Result<std::vector<manifest::Manifest>> Publisher::loadHistory() const {
  std::vector<manifest::Manifest> out;
  std::error_code ec;
  for (const auto& de : fs::directory_iterator(store("manifests"), ec)) {
    std::string name = de.path().filename().string();
    if (!name.ends_with(".json")) continue;
    auto text = TRY(ReadFile(de.path().string()));
    auto m = manifest::Parse(text);
    if (!m) return Fail(Error::Wrap("read " + de.path().string(), m.error()));
    if (m->Version < o_.version) out.push_back(std::move(*m));
  }
  std::sort(out.begin(), out.end(),
            [](const auto& a, const auto& b) { return a.Version > b.Version; });
  if (static_cast<int>(out.size()) > o_.deltaHistory) out.resize(static_cast<size_t>(o_.deltaHistory));
  return out;
}

Status Publisher::addDeltas(manifest::Entry& e, const std::vector<manifest::Manifest>& history) {
  std::set<std::string> seen{e.SHA256};
  std::optional<std::string> newData;
  for (const auto& m : history) {
    std::string from;
    auto look = [&](const std::vector<manifest::Entry>& files) {
      for (const auto& old : files) {
        if (old.Path == e.Path) from = ToLowerASCII(old.SHA256);
      }
    };
    look(m.Files);
    for (const auto& p : m.Optional) look(p.Files);
    if (from.empty() || !seen.insert(from).second) continue;
    std::string oldPath = store("files/" + from);
    std::error_code ec;
    if (!fs::exists(oldPath, ec)) continue;  // the old content is not in this store
    auto oldSize = static_cast<int64_t>(fs::file_size(oldPath, ec));
    if (oldSize > kMaxDeltaInput || e.Size > kMaxDeltaInput) continue;
    std::string rel = "deltas/" + from + "-" + e.SHA256;
    std::string path = store(rel);
    int64_t size = 0;
    if (fs::exists(path, ec)) {
      size = static_cast<int64_t>(fs::file_size(path, ec));
      deltasReused_++;
    } else {
      if (!newData) newData = TRY(ReadFile(store("files/" + e.SHA256)));
      std::string oldData = TRY(ReadFile(oldPath));
      std::string patch = TRY_WRAP("delta " + e.Path, CreateDelta(oldData, *newData));
      // A patch that is not smaller than the file gains nothing.
      if (static_cast<int64_t>(patch.size()) >= e.Size) continue;
      TRY(WriteFileAtomic(path, patch, ".publish-*.tmp"));
      size = static_cast<int64_t>(patch.size());
      deltasMade_++;
    }
    if (size >= e.Size) continue;
    e.Deltas.push_back({from, url(rel), size});
  }
  return {};
}

bool validPackID(const std::string& id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_')) return false;
  }
  return true;
}

Result<manifest::Manifest> Publisher::Run() {
  if (o_.baseURL.empty()) return Fail("--base-url is required");
  if (o_.version < 0) return Fail("--version must not be negative");
  if (o_.deltaHistory < 0) return Fail("--delta-history must not be negative");
  for (const char* d : {"files", "deltas", "manifests"}) TRY(MkdirAll(store(d)));

  auto files = TRY(listFiles(o_.src));
  std::unique_ptr<ArchiveWriter> archive;
  std::string archiveBase = Sprintf("%d.tar.zst", o_.version);
  if (o_.archive) {
    TRY(MkdirAll(store("archive")));
    // Remove the outputs of an earlier run of the same version.
    std::error_code ec;
    for (const auto& de : fs::directory_iterator(store("archive"), ec)) {
      if (de.path().filename().string().starts_with(archiveBase)) fs::remove(de.path(), ec);
    }
    archive = TRY(ArchiveWriter::Create(store("archive"), archiveBase, o_.archivePartSize,
                                        o_.archiveLevel));
  }

  manifest::Manifest m;
  m.Version = o_.version;
  std::set<std::string> taken;  // lower-case paths of base and pack files
  for (const auto& f : files) {
    m.Files.push_back(TRY(ingest(f, archive.get())));
    taken.insert(ToLowerASCII(f.rel));
  }
  note(Sprintf("files: %d", static_cast<int64_t>(m.Files.size())));

  std::set<std::string> packIDs;
  for (const auto& [id, dir] : o_.packs) {
    if (!validPackID(id)) return Fail(Sprintf("pack %q: an ID is 1-64 of a-z 0-9 - _", id));
    if (!packIDs.insert(id).second) return Fail(Sprintf("pack %q given twice", id));
    manifest::Pack p;
    p.ID = id;
    p.Name = o_.packNames.contains(id) ? o_.packNames.at(id) : id;
    if (o_.packDescriptions.contains(id)) p.Description = o_.packDescriptions.at(id);
    auto packFiles = TRY_WRAP(Sprintf("pack %s", id), listFiles(dir));
    if (packFiles.empty()) return Fail(Sprintf("pack %q has no files", id));
    for (const auto& f : packFiles) {
      if (!taken.insert(ToLowerASCII(f.rel)).second) {
        return Fail(Sprintf("pack %q: %s is already published by the game or another pack", id, f.rel));
      }
      p.Files.push_back(TRY(ingest(f, nullptr)));
      p.Size += f.size;
    }
    m.Optional.push_back(std::move(p));
  }
  for (const auto& [id, _] : o_.packNames) {
    if (!packIDs.contains(id)) return Fail(Sprintf("--pack-name for unknown pack %q", id));
  }
  for (const auto& [id, _] : o_.packDescriptions) {
    if (!packIDs.contains(id)) return Fail(Sprintf("--pack-description for unknown pack %q", id));
  }

  auto history = TRY(loadHistory());
  if (!history.empty()) {
    for (auto& e : m.Files) TRY(addDeltas(e, history));
    for (auto& p : m.Optional) {
      for (auto& e : p.Files) TRY(addDeltas(e, history));
    }
  }
  note(Sprintf("deltas: %d made, %d reused, from %d earlier versions", deltasMade_, deltasReused_,
               static_cast<int64_t>(history.size())));

  if (archive) {
    auto res = TRY(archive->Finish());
    manifest::Archive a;
    a.SHA256 = res.sha256;
    a.Size = res.size;
    if (o_.archivePartSize > 0) {
      for (const auto& f : res.files) a.Parts.push_back({url("archive/" + f.name), f.sha256, f.size});
    } else {
      a.URL = url("archive/" + res.files.front().name);
    }
    m.Archive = std::move(a);
    note(Sprintf("archive: %d bytes in %d files", res.size, static_cast<int64_t>(res.files.size())));
  }

  std::string text = TRY(m.Bytes());
  TRY(WriteFileAtomic(store(Sprintf("manifests/%d.json", o_.version)), text, ".publish-*.tmp"));
  TRY(WriteFileAtomic(store("manifest.json"), text, ".publish-*.tmp"));
  return m;
}

}  // namespace

Result<manifest::Manifest> Publish(const Options& opts) { return Publisher(opts).Run(); }

}  // namespace orvane::publish
