#include "app/bootstrap.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <unordered_set>
#include <mutex>
#include <vector>

#include "app/protected.h"
#include "app/update_run.h"
#include "archive/archive.h"
#include "core/file.h"
#include "core/format.h"
#include "core/parallel.h"
#include "core/sha256.h"
#include "patch/resume.h"
#include "net/client.h"
#include "net/control.h"
#include "platform/gamepath.h"
#include "platform/safefs.h"

namespace orvane::app {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

UpdateState state(const char* msg) {
  UpdateState s;
  s.Message = msg;
  return s;
}

// True when gameDir holds a "Client.exe" that is a file of at least one byte.
bool installed(const std::string& gameDir) {
  std::error_code ec;
  auto st = fs::status(fs::path(gameDir) / "Client.exe", ec);
  if (ec || !fs::is_regular_file(st)) return false;
  auto size = fs::file_size(fs::path(gameDir) / "Client.exe", ec);
  return !ec && size > 0;
}

// Removes every folder directly in gameDir whose name begins with ".dl-".
void removeStaleDownloads(const std::string& gameDir) {
  std::error_code ec;
  for (auto it = fs::directory_iterator(gameDir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code e2;
    if (it->path().filename().string().starts_with(".dl-") && it->is_directory(e2) && !it->is_symlink(e2)) {
      fs::remove_all(it->path(), e2);
    }
  }
}

// name is prefix, one or more decimal digits, ".tmp" (the names TempFile
// gives for the pattern prefix + "*.tmp").
bool tempName(std::string_view name, std::string_view prefix) {
  constexpr std::string_view suffix = ".tmp";
  if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) {
    return false;
  }
  std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A new staging folder directly in the game folder; it is removed with
// everything in it when the object goes.
class Staging {
 public:
  static std::unique_ptr<Staging> Create(const std::string& gameDir) {
    for (int attempt = 0; attempt < 10; attempt++) {
      std::string dir = (fs::path(gameDir) / (".dl-" + RandomDigits())).string();
      std::error_code ec;
      if (fs::create_directory(dir, ec) && !ec) return std::unique_ptr<Staging>(new Staging(dir));
      if (ec) return nullptr;  // exists already when no error: try another number
    }
    return nullptr;
  }
  ~Staging() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  const std::string dir;

 private:
  explicit Staging(std::string d) : dir(std::move(d)) {}
};

// Where the archive's files are unpacked inside a staging folder (the parts
// lie beside it, so no entry can collide with them).
std::string filesDir(const Staging& s) { return (fs::path(s.dir) / "files").string(); }
// The same, relative to the game folder.
std::string filesRel(const Staging& s) { return fs::path(s.dir).filename().string() + "/files"; }

// The base files that the archive may deliver, without those the launcher
// never installs over; sizes not given count as 0.
std::vector<manifest::Entry> archiveFiles(const manifest::Manifest& m) {
  auto out = withoutOwnFiles(m.Files);
  for (auto& e : out) e.Size = std::max<int64_t>(e.Size, 0);
  return out;
}

archive::Expected expectedOf(const std::vector<manifest::Entry>& files) {
  archive::Expected out;
  for (const auto& e : files) out.emplace(e.Path, e.Size);
  return out;
}

// Moves each listed file that was unpacked completely (a regular file of its
// listed size) from the staging folder stagedRel (relative to the game folder)
// to its place. Nothing on the way follows a link: a link, file or special
// file where a folder is needed gives way unless protected. Files that could
// not be moved are left to the diff.
void placeAll(const std::string& gameDir, const std::string& stagedRel, const std::vector<manifest::Entry>& files) {
  auto root = platform::GameRoot::Open(gameDir);
  if (!root) return;
  const platform::MayReplace mayReplace = [](const std::string& rel) { return !protectedPath(rel); };
  for (const auto& e : files) {
    std::string from = stagedRel + "/" + e.Path;
    auto st = root->Stat(from);
    if (!st || !st->regular() || st->file.size != e.Size) continue;
    (void)root->Rename(from, e.Path, mayReplace);
  }
}

}  // namespace

std::vector<std::string> SweepLeftovers(const std::string& gameDir) {
  removeStaleDownloads(gameDir);
  std::vector<std::string> partials;
  auto root = platform::GameRoot::Open(gameDir);
  if (!root) return partials;
  // Only the game folder's own tree: folders behind a link are not entered,
  // and a link is removed itself, never what it points to.
  root->ForEachFile([&](std::string_view rel) {
    std::string_view name = rel.substr(rel.rfind('/') + 1);
    if (tempName(name, ".patch-") || tempName(name, ".unpack-")) {
      (void)root->Remove(rel);
    } else if (patch::IsPartialName(name)) {
      partials.emplace_back(rel);
    }
  });
  return partials;
}

void SweepPartials(const std::string& gameDir, const std::unordered_set<std::string>& keep,
                   const std::vector<std::string>& seen) {
  auto root = platform::GameRoot::Open(gameDir);
  if (!root) return;
  for (const std::string& rel : seen) {
    // A record goes with its partial file.
    std::string part = rel.ends_with(".json") ? rel.substr(0, rel.size() - 5) + ".part" : rel;
    if (!keep.contains(part)) (void)root->Remove(rel);  // a link is removed itself
  }
}

void SweepPartials(const std::string& gameDir, const std::unordered_set<std::string>& keep) {
  std::vector<std::string> seen;
  if (auto root = platform::GameRoot::Open(gameDir)) {
    root->ForEachFile([&](std::string_view rel) {
      if (patch::IsPartialName(rel.substr(rel.rfind('/') + 1))) seen.emplace_back(rel);
    });
  }
  SweepPartials(gameDir, keep, seen);
}

Result<size_t> progressReader::Read(std::span<char> buf) {
  auto n = r(buf);
  if (n) read += static_cast<int64_t>(*n);
  bool ended = !n || *n == 0;
  if (onProgress) {
    auto now = Clock::now();
    if (!last || now - *last > 200ms || ended) {
      last = now;
      onProgress(read, total);
    }
  }
  return n;
}

Bootstrap::Bootstrap(net::Client& download, std::string gameDir, ProgressFunc progress, NoteFunc note)
    : download_(download), gameDir_(std::move(gameDir)), progress_(std::move(progress)), note_(std::move(note)) {}

void Bootstrap::report(const UpdateState& s) const {
  if (progress_) progress_(s);
}

template <class... A>
void Bootstrap::note(std::string_view format, const A&... args) const {
  if (note_) note_(Sprintf(format, args...));
}

bool Bootstrap::Run(const Context& ctx, const manifest::Manifest& m) {
  if (!m.Archive || installed(gameDir_)) return false;
  if (!m.Archive->Parts.empty()) {
    parts(ctx, m);
  } else if (!m.Archive->URL.empty()) {
    stream(ctx, m);
  } else {
    return false;
  }
  return true;
}

int64_t Bootstrap::Needs(const manifest::Manifest& m) const {
  if (!m.Archive || installed(gameDir_)) return 0;
  if (m.Archive->Parts.empty() && m.Archive->URL.empty()) return 0;
  int64_t need = m.Archive->Parts.empty() ? 0 : std::max<int64_t>(m.Archive->Size, 0);
  for (const auto& e : archiveFiles(m)) need += e.Size;
  return need;
}

void Bootstrap::stream(const Context& ctx, const manifest::Manifest& m) {
  const manifest::Archive& a = *m.Archive;
  report(state("Downloading"));
  auto resp = download_.Get(ctx, a.URL);
  if (!resp || (*resp)->StatusCode != 200) return;
  // Unpacked into a staging folder first: nothing of the archive reaches its
  // place before the digest of the whole stream is known to match.
  auto staging = Staging::Create(gameDir_);
  if (!staging) {
    report(state("Preparing game files..."));
    return;
  }
  const auto files = archiveFiles(m);
  std::atomic<int64_t> count{0};
  Sha256 hash;
  progressReader pr(
      [&](std::span<char> buf) -> Result<size_t> {
        size_t n = TRY((*resp)->Read(buf));
        hash.Update(std::string_view(buf.data(), n));
        return n;
      },
      a.Size,
      [&](int64_t read, int64_t total) {
        UpdateState s = state("Downloading");
        s.Files = count.load();
        s.Bytes = read;
        s.TotalBytes = total;
        report(s);
      });
  auto st = archive::Extract(
      ctx, [&](std::span<char> buf) { return pr.Read(buf); }, filesDir(*staging), expectedOf(files),
      [&](const std::string&) { count++; });
  if (!st) {
    report(state("Preparing game files..."));
    return;
  }
  if (!a.SHA256.empty() && !EqualFoldASCII(hash.HexDigest(), a.SHA256)) {
    report(state("Verifying game files..."));
    return;
  }
  // Placing the files waits for the end of a pause (or gives up on a cancel).
  if (const auto& control = download_.options().Control; control && !control->HoldWhilePaused(ctx)) return;
  placeAll(gameDir_, filesRel(*staging), files);
}

Status Bootstrap::downloadPart(const Context& ctx, const manifest::ArchivePart& part, std::string& path,
                               int64_t& added) {
  // A part lies in the game folder as a partial download until the archive
  // is unpacked, so a run that breaks off (or is killed) goes on from it.
  auto root = TRY(platform::GameRoot::Open(gameDir_));
  patch::Wanted w{part.URL, part.SHA256, part.Size};
  auto file = patch::FetchResumable(ctx, download_, root, "", w, [&](int64_t n) {
    received_ += n;
    added += n;
  });
  if (!file) {
    if (file.error().Is(patch::errHashMismatch)) return Fail(Errorf("part %s: hash mismatch", part.URL));
    return Fail(file.error());
  }
  path = file->path();
  return {};
}

Status Bootstrap::downloadPartRetrying(const Context& ctx, const manifest::ArchivePart& part, std::string& path) {
  std::optional<Error> last;
  for (int attempt = 1; attempt <= 3; attempt++) {
    int64_t added = 0;
    auto st = downloadPart(ctx, part, path, added);
    if (st) return {};
    if (ctx.Done()) return st;
    received_ -= added;
    note("part %s attempt %d/%d: %v", part.URL, attempt, 3, st.error());
    last = st.error();
  }
  return Fail(*last);
}

void Bootstrap::parts(const Context& ctx, const manifest::Manifest& m) {
  const manifest::Archive& a = *m.Archive;
  removeStaleDownloads(gameDir_);
  auto stagingFolder = Staging::Create(gameDir_);
  if (!stagingFolder) return;

  UpdateState first = state("Downloading");
  first.TotalBytes = a.Size;
  report(first);

  received_ = 0;
  std::vector<std::string> files(a.Parts.size());
  std::mutex mu;
  std::optional<Error> failure;  // guarded by mu: the first part to fail, in time
  ParallelOptions opts;
  opts.Workers = 6;
  opts.TickEvery = 200ms;
  opts.OnTick = [&] {
    UpdateState s = state("Downloading");
    s.Bytes = received_.load();
    s.TotalBytes = a.Size;
    report(s);
  };
  // The parts go when this ends (the archive unpacked, found wrong, or given
  // up for file-by-file installs), unless the run was cancelled: then what
  // arrived stays for the next run to go on from.
  struct DropParts {
    const std::string& gameDir;
    const manifest::Archive& a;
    bool armed = true;
    ~DropParts() {
      if (!armed) return;
      auto root = platform::GameRoot::Open(gameDir);
      if (!root) return;
      for (const auto& p : a.Parts) patch::RemovePartial(*root, "", patch::Wanted{p.URL, p.SHA256, p.Size});
    }
  } dropParts{gameDir_, a};
  (void)ForEachParallel(ctx, a.Parts.size(), opts, [&](const Context& c, size_t i) -> Status {
    std::string path;
    auto st = downloadPartRetrying(c, a.Parts[i], path);
    if (!st) {
      std::lock_guard lock(mu);
      if (!failure) failure = st.error();
      return st;
    }
    files[i] = path;
    return {};
  });

  if (ctx.Done()) dropParts.armed = false;
  if (failure) {
    note("archive download failed, installing file by file: %v", *failure);
    report(state("Preparing game files..."));
    return;
  }
  std::vector<std::unique_ptr<std::ifstream>> streams;
  for (const auto& path : files) {
    auto s = std::make_unique<std::ifstream>(path, std::ios::binary);
    if (path.empty() || !*s) {
      report(state("Preparing game files..."));
      return;
    }
    streams.push_back(std::move(s));
  }
  const auto total = static_cast<int64_t>(m.Files.size());
  const auto listed = archiveFiles(m);
  auto lastReport = Clock::now();
  UpdateState inst = state("Installing");
  inst.TotalFiles = total;
  report(inst);
  size_t cur = 0;
  // Each part matched its own digest; the whole stream is checked too when
  // the manifest gives its digest.
  Sha256 hash;
  auto reader = [&](std::span<char> buf) -> Result<size_t> {
    // A pause holds the unpacking too: nothing more is written until resumed.
    if (const auto& control = download_.options().Control) TRY(control->HoldWhilePaused(ctx));
    while (cur < streams.size()) {
      streams[cur]->read(buf.data(), static_cast<std::streamsize>(buf.size()));
      auto n = static_cast<size_t>(streams[cur]->gcount());
      if (n > 0) {
        hash.Update(std::string_view(buf.data(), n));
        return n;
      }
      if (streams[cur]->bad()) return Fail(Errorf("read %s: i/o error", files[cur]));
      cur++;
    }
    return size_t{0};
  };
  int64_t count = 0;
  auto st = archive::Extract(ctx, reader, filesDir(*stagingFolder), expectedOf(listed), [&](const std::string&) {
    count++;
    auto now = Clock::now();
    if (now - lastReport >= 150ms) {
      lastReport = now;
      UpdateState s = state("Installing");
      s.Files = count;
      s.TotalFiles = total;
      report(s);
    }
  });
  if (!st || (!a.SHA256.empty() && !EqualFoldASCII(hash.HexDigest(), a.SHA256))) {
    report(state("Preparing game files..."));
    return;
  }
  // Placing the files waits for the end of a pause (or gives up on a cancel).
  if (const auto& control = download_.options().Control; control && !control->HoldWhilePaused(ctx)) return;
  placeAll(gameDir_, filesRel(*stagingFolder), listed);
  UpdateState done = state("Installing");
  done.Files = count;
  done.TotalFiles = total;
  report(done);
}

}  // namespace orvane::app
