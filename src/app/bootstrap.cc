#include "app/bootstrap.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <vector>

#include "archive/archive.h"
#include "core/file.h"
#include "core/format.h"
#include "core/parallel.h"
#include "core/sha256.h"
#include "net/client.h"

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

}  // namespace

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

void Bootstrap::Run(const Context& ctx, const manifest::Manifest& m) {
  if (!m.Archive || installed(gameDir_)) return;
  if (!m.Archive->Parts.empty()) {
    parts(ctx, m);
  } else if (!m.Archive->URL.empty()) {
    stream(ctx, *m.Archive);
  }
}

void Bootstrap::stream(const Context& ctx, const manifest::Archive& a) {
  report(state("Downloading"));
  auto resp = download_.Get(ctx, a.URL);
  if (!resp || (*resp)->StatusCode != 200) return;
  std::atomic<int64_t> files{0};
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
        s.Files = files.load();
        s.Bytes = read;
        s.TotalBytes = total;
        report(s);
      });
  auto st = archive::Extract(
      ctx, [&](std::span<char> buf) { return pr.Read(buf); }, gameDir_, [&](const std::string&) { files++; });
  if (!st) {
    report(state("Preparing game files..."));
    return;
  }
  if (!a.SHA256.empty() && !EqualFoldASCII(hash.HexDigest(), a.SHA256)) {
    report(state("Verifying game files..."));
  }
}

Status Bootstrap::downloadPart(const Context& ctx, const manifest::ArchivePart& part, const std::string& path,
                               int64_t& added) {
  auto resp = TRY(download_.Get(ctx, part.URL));
  if (resp->StatusCode != 200) return Fail(Errorf("http %d", resp->StatusCode));
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return Fail(PathError("open", path, errno));
  struct Closer {
    std::FILE* f;
    ~Closer() {
      if (f) std::fclose(f);
    }
  } closer{f};
  Sha256 hash;
  TRY(resp->ReadTo([&](std::string_view chunk) -> Status {
    if (std::fwrite(chunk.data(), 1, chunk.size(), f) != chunk.size()) {
      return Fail(PathError("write", path, errno));
    }
    hash.Update(chunk);
    received_ += static_cast<int64_t>(chunk.size());
    added += static_cast<int64_t>(chunk.size());
    return {};
  }));
  closer.f = nullptr;
  if (std::fclose(f) != 0) return Fail(PathError("close", path, errno));
  if (!part.SHA256.empty() && !EqualFoldASCII(hash.HexDigest(), part.SHA256)) {
    return Fail(Errorf("part %s: hash mismatch", part.URL));
  }
  return {};
}

Status Bootstrap::downloadPartRetrying(const Context& ctx, const manifest::ArchivePart& part,
                                       const std::string& path) {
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
  std::string staging = (fs::path(gameDir_) / (".dl-" + RandomDigits())).string();
  std::error_code ec;
  if (!fs::create_directory(staging, ec) || ec) return;
  struct Remover {
    std::string dir;
    ~Remover() {
      std::error_code e;
      fs::remove_all(dir, e);
    }
  } remover{staging};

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
  (void)ForEachParallel(ctx, a.Parts.size(), opts, [&](const Context& c, size_t i) -> Status {
    std::string path = (fs::path(staging) / Sprintf("part-%05d", static_cast<int64_t>(i))).string();
    auto st = downloadPartRetrying(c, a.Parts[i], path);
    if (!st) {
      std::lock_guard lock(mu);
      if (!failure) failure = st.error();
      return st;
    }
    files[i] = path;
    return {};
  });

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
  auto lastReport = Clock::now();
  UpdateState inst = state("Installing");
  inst.TotalFiles = total;
  report(inst);
  size_t cur = 0;
  auto reader = [&](std::span<char> buf) -> Result<size_t> {
    while (cur < streams.size()) {
      streams[cur]->read(buf.data(), static_cast<std::streamsize>(buf.size()));
      auto n = static_cast<size_t>(streams[cur]->gcount());
      if (n > 0) return n;
      if (streams[cur]->bad()) return Fail(Errorf("read %s: i/o error", files[cur]));
      cur++;
    }
    return size_t{0};
  };
  int64_t count = 0;
  auto st = archive::Extract(ctx, reader, gameDir_, [&](const std::string&) {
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
  if (!st) {
    report(state("Preparing game files..."));
    return;
  }
  UpdateState done = state("Installing");
  done.Files = count;
  done.TotalFiles = total;
  report(done);
}

}  // namespace orvane::app
