/*
 * Publishes one game version into a store and prunes stores of contents no kept version needs.
 * Publisher::Run checks the options, creates the store folders, takes the store lock and clears
 * stale temporary files. It then copies each game file and each pack file into content-addressed
 * files/, feeding base files into the archive on the way, and refuses a version number already
 * published with other content. Next it adds deltas from the contents of earlier versions and
 * finishes the archive, then syncs and writes manifests/<N>.json before manifest.json. pruneLocked
 * collects every store path that the current and kept manifests name, and removes unnamed files
 * older than the oldest kept manifest; both entry points hold the lock while it runs.
 */
#include "publish/publish.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <tuple>

#include "core/file.h"
#include "core/format.h"
#include "core/sha256.h"
#include "platform/fileinfo.h"
#include "platform/platform.h"
#include "publish/archive_writer.h"
#include "publish/bsdiff_create.h"

namespace fs = std::filesystem;

namespace orvane::publish {
namespace {

// Archive entries carry a fixed time so that the same content always gives
// the same archive (2020-01-01T00:00:00Z).
constexpr int64_t kArchiveMTime = 1577836800;
// Chunk size for reading sources and for the temporary file's buffer in ingest: 1 MiB.
constexpr size_t kBuf = 1 << 20;

// Temporary files of the publisher: ".publish-*.tmp" in the store's folders.
bool isTemp(std::string_view name) { return name.starts_with(".publish-") && name.ends_with(".tmp"); }
// "" is the store root, where writeDurably's temporaries for manifest.json live; "archive" exists
// only after a publish with an archive.
constexpr const char* kStoreDirs[] = {"", "files", "deltas", "manifests", "archive"};

// Writes text to target through a temporary file that is on the storage
// device before it is renamed over target; then the rename itself.
Status writeDurably(const std::string& target, std::string_view text) {
  // The temporary is made in target's own folder, so Commit is a rename within one folder, and
  // that folder is the one synced at the end.
  std::string dir = fs::path(target).parent_path().string();
  auto tmp = TRY(TempFile::Create(dir, ".publish-*.tmp"));
  TRY(tmp.Write(text));
  // Synced before the rename, so a crash can never leave target naming data that is not on the
  // device.
  TRY(platform::SyncFile(tmp.file(), tmp.path()));
  TRY(tmp.Chmod(kFilePerms));
  TRY(tmp.Commit(target));
  // Syncing the folder makes the rename itself durable.
  return platform::SyncDir(dir);
}

// One writer at a time per store; held until the result goes.
Result<std::unique_ptr<platform::FileLock>> lockStore(const std::string& out) {
  auto lock = platform::FileLock::TryLock((fs::path(out) / ".publish.lock").string());
  // Only a lock held by another process gets this message; any other error is returned as it is.
  if (!lock && lock.error().Is(platform::ErrLocked)) {
    return Fail(Sprintf("%s: another vesk-publish is writing into this store", out));
  }
  return lock;
}

// Removes what a publish that was killed left under temporary names; with the
// store locked no other publish is writing them.
void removeStaleTemps(const std::string& out) {
  for (const char* d : kStoreDirs) {
    std::error_code ec;
    // The error_code overload turns a missing folder into an empty loop; removal errors are
    // ignored, so leftovers are tried again next time.
    for (const auto& de : fs::directory_iterator(fs::path(out) / d, ec)) {
      if (isTemp(de.path().filename().string())) fs::remove(de.path(), ec);
    }
  }
}

// size is taken while listing; ingest compares the bytes it reads against it to catch files
// changed during the publish.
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
    // A symlink to a folder is not skipped here: it falls through and is rejected below.
    if (de.is_directory(ec) && !de.is_symlink(ec)) continue;
    std::string rel = fs::relative(de.path(), root, ec).generic_string();
    if (de.is_symlink(ec) || !de.is_regular_file(ec)) {
      return Fail(Sprintf("%s: only regular files and folders can be published", rel));
    }
    if (!manifest::ValidPath(rel)) return Fail(Sprintf("%q: not a valid game path", rel));
    out.push_back({rel, de.path().string(), static_cast<int64_t>(de.file_size(ec))});
  }
  // Sorted by path, so the manifest's order and the archive's entry order do not depend on the
  // order the file system lists entries in.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.rel < b.rel; });
  return out;
}

using NoteFunc = std::function<void(const std::string&)>;

// The store path an address names ("files/<name>", "deltas/<name>" or
// "archive/<name>": its last two components), or "" for anything else.
std::string storePathOf(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  size_t slash = url.rfind('/');
  // slash == 0 leaves no room for a folder component before the name.
  if (slash == std::string_view::npos || slash == 0) return "";
  size_t prev = url.rfind('/', slash - 1);
  if (prev == std::string_view::npos) return "";
  std::string_view dir = url.substr(prev + 1, slash - prev - 1);
  if (dir != "files" && dir != "deltas" && dir != "archive") return "";
  return std::string(dir) + "/" + std::string(url.substr(slash + 1));
}

// Keeping files/<sha256> even when the entry's URL points elsewhere keeps the content that
// addDeltas diffs against. Addresses outside the store add "", which matches no store file.
void addNamed(const manifest::Manifest& m, std::set<std::string>& named) {
  auto entry = [&](const manifest::Entry& e) {
    named.insert(storePathOf(e.URL));
    if (!e.SHA256.empty()) named.insert("files/" + ToLowerASCII(e.SHA256));
    for (const auto& d : e.Deltas) named.insert(storePathOf(d.URL));
  };
  for (const auto& e : m.Files) entry(e);
  for (const auto& p : m.Optional) {
    for (const auto& e : p.Files) entry(e);
  }
  if (m.Archive) {
    named.insert(storePathOf(m.Archive->URL));
    for (const auto& part : m.Archive->Parts) named.insert(storePathOf(part.URL));
  }
}

Result<manifest::Manifest> readManifest(const std::string& path) {
  auto text = TRY(ReadFile(path));
  auto m = manifest::Parse(text);
  if (!m) return Fail(Error::Wrap("read " + path, m.error()));
  return std::move(*m);
}

// Prune with the store locked.
Result<PruneResult> pruneLocked(const std::string& out, int deltaHistory, const NoteFunc& note) {
  // Builds an absolute path from a store-relative one such as "manifests/3.json".
  auto path = [&](const std::string& rel) { return (fs::path(out) / rel).string(); };
  std::error_code ec;
  auto current = TRY(readManifest(path("manifest.json")));
  // cutoff begins as manifest.json's modification time and is lowered to the oldest kept
  // manifest's time below.
  auto cutoff = fs::last_write_time(path("manifest.json"), ec);
  if (ec) return Fail(PathError("stat", path("manifest.json"), ec.value()));

  struct Version {
    int64_t number;
    std::string path;
  };
  std::vector<Version> versions;
  for (const auto& de : fs::directory_iterator(path("manifests"), ec)) {
    std::string name = de.path().filename().string();
    if (!name.ends_with(".json")) continue;
    int64_t n = 0;
    // The name without ".json" must parse completely: "12.json" gives 12, while "12a.json" and
    // "latest.json" are skipped.
    const char* end = name.data() + name.size() - 5;
    auto [p, err] = std::from_chars(name.data(), end, n);
    if (err != std::errc() || p != end) continue;  // not a version's manifest: left alone
    versions.push_back({n, de.path().string()});
  }
  if (ec) return Fail(PathError("read", path("manifests"), ec.value()));
  // Newest first, so the countdown in earlier spends itself on the versions just below the current
  // one.
  std::sort(versions.begin(), versions.end(), [](const auto& a, const auto& b) { return a.number > b.number; });

  PruneResult res;
  std::set<std::string> named;
  addNamed(current, named);
  res.kept.push_back(current.Version);
  std::vector<std::string> dropped;  // manifests of versions not kept
  // How many older versions remain to keep, at least one even when deltaHistory is 0. With current
  // 10, deltaHistory 2 and manifests 11, 10, 9, 8, 7, the loop keeps 11, 10, 9 and 8 and drops 7.
  size_t earlier = static_cast<size_t>(std::max(deltaHistory, 1));
  for (const auto& v : versions) {
    // Versions above the current one are kept too: they are not older.
    bool keep = v.number >= current.Version || earlier > 0;
    if (!keep) {
      dropped.push_back(v.path);
      continue;
    }
    if (v.number < current.Version) earlier--;
    // A kept manifest that cannot be read fails the prune before anything is removed.
    addNamed(TRY(readManifest(v.path)), named);
    if (v.number != current.Version) res.kept.push_back(v.number);
    auto t = fs::last_write_time(v.path, ec);
    if (ec) return Fail(PathError("stat", v.path, ec.value()));
    cutoff = std::min(cutoff, t);
  }
  // The current version was pushed first, but higher versions may follow it; sorting restores
  // newest first.
  std::sort(res.kept.begin(), res.kept.end(), std::greater<>());

  // Older than every kept version's manifest: written before any of them.
  auto old = [&](const fs::path& p) {
    std::error_code e;
    auto t = fs::last_write_time(p, e);
    // A file whose time cannot be read counts as not old and stays.
    return !e && t < cutoff;
  };
  auto remove = [&](const fs::path& p) -> Status {
    std::error_code e;
    auto size = fs::file_size(p, e);
    if (!fs::remove(p, e) && e) return Fail(PathError("remove", p.string(), e.value()));
    res.removed++;
    res.bytes += e ? 0 : static_cast<int64_t>(size);
    return {};
  };
  for (const char* d : {"files", "deltas", "archive"}) {
    // Paths are collected first and removed after the walk, so the folder is not changed while it
    // is iterated.
    std::vector<fs::path> gone;
    for (const auto& de : fs::directory_iterator(path(d), ec)) {
      std::string rel = std::string(d) + "/" + de.path().filename().string();
      if (!de.is_regular_file(ec) || named.contains(rel) || !old(de.path())) continue;
      gone.push_back(de.path());
    }
    for (const auto& p : gone) TRY(remove(p));
  }
  // Manifests of dropped versions go only when they are old as well.
  for (const auto& p : dropped) {
    if (old(p)) TRY(remove(p));
  }
  if (note) {
    std::string kept;
    for (int64_t v : res.kept) kept += (kept.empty() ? "" : ", ") + std::to_string(v);
    note(Sprintf("prune: kept versions %s; removed %d files (%d bytes)", kept, res.removed, res.bytes));
  }
  return res;
}

// Assembles and writes one version's manifest; Run is the only public step and must be called
// once.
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
  // Fails when this version number is already published with other content.
  Status sameAsPublished(const manifest::Manifest& m) const;

  // A reference: the Options must outlive the Publisher, as they do in Publish.
  const Options& o_;
  std::string base_;
  // Counters reported by Run's progress note.
  int64_t deltasMade_ = 0, deltasReused_ = 0;
};

// Each chunk goes to the hash, to the temporary file and to the archive in the same pass.
Result<manifest::Entry> Publisher::ingest(const SourceFile& f, ArchiveWriter* archive) {
  std::ifstream in(f.full, std::ios::binary);
  if (!in) return Fail(PathError("open", f.full, errno));
  // The temporary lies in files/, so Commit is a rename within that folder.
  auto tmp = TRY(TempFile::Create(store("files"), ".publish-*.tmp"));
  tmp.SetBuffer(kBuf);
  Sha256 sha;
  // The archive entry declares f.size before any data, so the bytes written must match it exactly;
  // hence the two checks below.
  if (archive != nullptr) TRY(archive->BeginFile(f.rel, f.size, kArchiveMTime));
  std::vector<char> buf(kBuf);
  int64_t total = 0;
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    auto n = static_cast<size_t>(in.gcount());
    if (n == 0) break;
    total += static_cast<int64_t>(n);
    // A grown file is caught before more than the declared size reaches the archive.
    if (total > f.size) return Fail(Sprintf("%s changed while it was published", f.rel));
    std::string_view chunk(buf.data(), n);
    sha.Update(chunk);
    TRY(tmp.Write(chunk));
    if (archive != nullptr) TRY(archive->Write(chunk));
  }
  if (in.bad()) return Fail(PathError("read", f.full, EIO));
  // A file that shrank is caught here, after the last chunk.
  if (total != f.size) return Fail(Sprintf("%s changed while it was published", f.rel));
  if (archive != nullptr) TRY(archive->EndFile());
  manifest::Entry e;
  e.Path = f.rel;
  e.SHA256 = sha.HexDigest();
  e.Size = f.size;
  e.URL = url("files/" + e.SHA256);
  std::string target = store("files/" + e.SHA256);
  std::error_code ec;
  // The name is the content's hash, so an existing file of the same size is taken as the same
  // content and the new copy is dropped.
  if (fs::exists(target, ec) && static_cast<int64_t>(fs::file_size(target, ec)) == f.size) {
    tmp.Remove();  // content already in the store
  } else {
    TRY(tmp.Close());
    TRY(tmp.Chmod(kFilePerms));
    TRY(tmp.Commit(target));
  }
  return e;
}

// Reads every .json in manifests/, keeps versions below the one being published and trims to the
// deltaHistory newest; any unreadable manifest fails the publish. Publishing 10 over manifests 3
// to 12 with deltaHistory 2 gives 9 and 8.
Result<std::vector<manifest::Manifest>> Publisher::loadHistory() const {
  std::vector<manifest::Manifest> out;
  std::error_code ec;
  for (const auto& de : fs::directory_iterator(store("manifests"), ec)) {
    std::string name = de.path().filename().string();
    if (!name.ends_with(".json")) continue;
    auto m = TRY(readManifest(de.path().string()));
    if (m.Version < o_.version) out.push_back(std::move(m));
  }
  std::sort(out.begin(), out.end(),
            [](const auto& a, const auto& b) { return a.Version > b.Version; });
  if (static_cast<int>(out.size()) > o_.deltaHistory) out.resize(static_cast<size_t>(o_.deltaHistory));
  return out;
}

// Comparing keys lets a re-run of a failed or killed publish with the same content pass and
// complete it.
Status Publisher::sameAsPublished(const manifest::Manifest& m) const {
  std::string path = store(Sprintf("manifests/%d.json", o_.version));
  std::error_code ec;
  // A version number that has no manifest yet needs no check.
  if (!fs::exists(path, ec)) return {};
  auto old = TRY(readManifest(path));
  // The contents and packs, not the deltas (their history may differ).
  using Key = std::vector<std::tuple<std::string, std::string, std::string, int64_t>>;
  // Sorted tuples of pack ID ("" for base files), path, lower-case hash and size, so order and
  // hash case do not matter.
  auto key = [](const manifest::Manifest& v) {
    Key k;
    for (const auto& e : v.Files) k.emplace_back("", e.Path, ToLowerASCII(e.SHA256), e.Size);
    for (const auto& p : v.Optional) {
      for (const auto& e : p.Files) k.emplace_back(p.ID, e.Path, ToLowerASCII(e.SHA256), e.Size);
    }
    std::sort(k.begin(), k.end());
    return k;
  };
  if (key(old) != key(m)) {
    // Caches keep a version's archive for a year under its name.
    return Fail(Sprintf("version %d is already published with other content: publish it as a new version", o_.version));
  }
  return {};
}

// For each earlier version, newest first, finds the content that last had e's path, in base files
// or any pack, and links a delta from it.
Status Publisher::addDeltas(manifest::Entry& e, const std::vector<manifest::Manifest>& history) {
  // Seeded with e's own hash, so an unchanged file gets no delta, and a content shared by several
  // versions is diffed only once.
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
    // Contents larger than kMaxDeltaInput on either side get no delta.
    if (oldSize > kMaxDeltaInput || e.Size > kMaxDeltaInput) continue;
    std::string rel = "deltas/" + from + "-" + e.SHA256;
    std::string path = store(rel);
    int64_t size = 0;
    // The name holds both hashes, so an existing patch is the one this pair would give and is
    // reused.
    if (fs::exists(path, ec)) {
      size = static_cast<int64_t>(fs::file_size(path, ec));
      deltasReused_++;
    } else {
      // The new content is read at most once per entry, and only if some patch has to be made.
      if (!newData) newData = TRY(ReadFile(store("files/" + e.SHA256)));
      std::string oldData = TRY(ReadFile(oldPath));
      std::string patch = TRY_WRAP("delta " + e.Path, CreateDelta(oldData, *newData));
      // A patch that is not smaller than the file gains nothing.
      if (static_cast<int64_t>(patch.size()) >= e.Size) continue;
      TRY(WriteFileAtomic(path, patch, ".publish-*.tmp"));
      size = static_cast<int64_t>(patch.size());
      deltasMade_++;
    }
    // A reused patch is checked against the size as well, since it may have been made for a
    // different entry.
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

// The steps run in the order the store's readers depend on: contents, deltas and the archive
// first, then a sync, then the manifests.
Result<manifest::Manifest> Publisher::Run() {
  if (o_.baseURL.empty()) return Fail("--base-url is required");
  if (o_.version < 0) return Fail("--version must not be negative");
  if (o_.deltaHistory < 0) return Fail("--delta-history must not be negative");
  // MkdirAll of files also creates the store root, where the lock file is made next.
  for (const char* d : {"files", "deltas", "manifests"}) TRY(MkdirAll(store(d)));
  // lock lives until Run returns, so the optional prune at the end still runs under it.
  auto lock = TRY(lockStore(o_.out));
  removeStaleTemps(o_.out);

  auto files = TRY(listFiles(o_.src));
  std::unique_ptr<ArchiveWriter> archive;
  std::string archiveBase = Sprintf("%d.tar.zst", o_.version);
  if (o_.archive) {
    archive = TRY(ArchiveWriter::Create(store("archive"), archiveBase, o_.archivePartSize,
                                        o_.archiveLevel));
  }

  manifest::Manifest m;
  m.Version = o_.version;
  // Lower-cased, so two paths that differ only in case are rejected, as they would clash on
  // case-insensitive file systems.
  std::set<std::string> taken;  // lower-case paths of base and pack files
  for (const auto& f : files) {
    // Base files go into the archive; pack files are ingested without it below.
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
    // A pack without --pack-name is named after its ID.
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
  // Checked after every pack is read, so a name or description for an ID that --pack never gave
  // fails the publish.
  for (const auto& [id, _] : o_.packNames) {
    if (!packIDs.contains(id)) return Fail(Sprintf("--pack-name for unknown pack %q", id));
  }
  for (const auto& [id, _] : o_.packDescriptions) {
    if (!packIDs.contains(id)) return Fail(Sprintf("--pack-description for unknown pack %q", id));
  }

  // Runs before any manifest is written; contents ingested by a failed run stay in files/ unnamed.
  TRY(sameAsPublished(m));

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
    // With parts the manifest lists each part with its own hash; otherwise Finish is expected to
    // give one file.
    if (o_.archivePartSize > 0) {
      for (const auto& f : res.files) a.Parts.push_back({url("archive/" + f.name), f.sha256, f.size});
    } else {
      a.URL = url("archive/" + res.files.front().name);
    }
    m.Archive = std::move(a);
    note(Sprintf("archive: %d bytes in %d files", res.size, static_cast<int64_t>(res.files.size())));
    // Parts an earlier run of this version wrote beyond the ones it has now.
    std::set<std::string> made;
    for (const auto& f : res.files) made.insert(f.name);
    std::error_code ec;
    // An earlier run with smaller parts may have left .002 and .003 where this one made only .000
    // and .001; those, or a whole file from a run without parts, are removed.
    for (const auto& de : fs::directory_iterator(store("archive"), ec)) {
      std::string name = de.path().filename().string();
      bool ours = name == archiveBase || name.starts_with(archiveBase + ".");
      if (ours && !made.contains(name)) fs::remove(de.path(), ec);
    }
  }

  // Everything the manifest names is on the storage device before the
  // manifests are: after a crash a manifest never names a file that is lost.
  TRY(platform::SyncFileSystem(o_.out));
  std::string text = TRY(m.Bytes());
  // The version's own manifest comes before manifest.json, so the current version always has its
  // entry in manifests/.
  TRY(writeDurably(store(Sprintf("manifests/%d.json", o_.version)), text));
  TRY(writeDurably(store("manifest.json"), text));
  // Pruning after manifest.json is written makes the new version the current one; a prune failure
  // is returned though the version is already published.
  if (o_.prune) TRY_WRAP("prune", pruneLocked(o_.out, o_.deltaHistory, o_.note));
  return m;
}

}  // namespace

// The Publisher lives only for this call, which is within the lifetime of opts.
Result<manifest::Manifest> Publish(const Options& opts) { return Publisher(opts).Run(); }

Result<PruneResult> Prune(const std::string& store, int deltaHistory,
                          const std::function<void(const std::string&)>& note) {
  // A folder without manifest.json fails before the lock is taken or any temporary is removed.
  if (deltaHistory < 0) return Fail("--delta-history must not be negative");
  if (!fs::exists(fs::path(store) / "manifest.json")) return Fail(Sprintf("%s: no manifest.json: not a store", store));
  auto lock = TRY(lockStore(store));
  removeStaleTemps(store);
  return pruneLocked(store, deltaHistory, note);
}

}  // namespace orvane::publish
