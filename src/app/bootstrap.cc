// First install from the manifest's archive: one stream unpacked while it
// downloads, or parts downloaded six at a time into a staging folder and then
// unpacked as one stream. Never fails the run: whatever it did not deliver,
// the diff that follows installs file by file.
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/engine.h"
#include "archive/archive.h"
#include "core/file.h"
#include "patch/sha256.h"

namespace orvane::app {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

UpdateState report(const char* msg) {
  UpdateState s;
  s.Message = msg;
  return s;
}

void emit(const ProgressFunc& progress, const UpdateState& s) {
  if (progress) progress(s);
}

}  // namespace

bool installed(const std::string& gameDir) {
  std::error_code ec;
  auto st = fs::status(fs::path(gameDir) / "Client.exe", ec);
  if (ec || !fs::is_regular_file(st)) return false;
  auto size = fs::file_size(fs::path(gameDir) / "Client.exe", ec);
  return !ec && size > 0;
}

void removeStaleDownloads(const std::string& gameDir) {
  std::error_code ec;
  for (auto it = fs::directory_iterator(gameDir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code e2;
    if (it->path().filename().string().starts_with(".dl-") && it->is_directory(e2) && !it->is_symlink(e2)) {
      fs::remove_all(it->path(), e2);
    }
  }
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

void App::bootstrap(const Context& ctx, const manifest::Manifest& m, const ProgressFunc& progress) {
  if (!m.Archive || installed(Config.GameDir)) return;
  if (!m.Archive->Parts.empty()) {
    bootstrapParts(ctx, m, progress);
  } else if (!m.Archive->URL.empty()) {
    bootstrapStream(ctx, *m.Archive, progress);
  }
}

void App::bootstrapStream(const Context& ctx, const manifest::Archive& a, const ProgressFunc& progress) {
  emit(progress, report("Downloading"));
  auto resp = Download->Get(ctx, a.URL);
  if (!resp || (*resp)->StatusCode != 200) return;
  std::atomic<int64_t> files{0};
  patch::Sha256 hash;
  progressReader pr(
      [&](std::span<char> buf) -> Result<size_t> {
        size_t n = TRY((*resp)->Read(buf));
        hash.Update(std::string_view(buf.data(), n));
        return n;
      },
      a.Size,
      [&](int64_t read, int64_t total) {
        UpdateState s = report("Downloading");
        s.Files = files.load();
        s.Bytes = read;
        s.TotalBytes = total;
        emit(progress, s);
      });
  auto st = archive::Extract(
      ctx, [&](std::span<char> buf) { return pr.Read(buf); }, Config.GameDir,
      [&](const std::string&) { files++; });
  if (!st) {
    emit(progress, report("Preparing game files..."));
    return;
  }
  if (!a.SHA256.empty() && !EqualFoldASCII(hash.HexDigest(), a.SHA256)) {
    emit(progress, report("Verifying game files..."));
  }
}

Status App::downloadPart(const Context& ctx, const std::string& url, const std::string& sha,
                         std::atomic<int64_t>& counter, const std::string& path, int64_t* added) {
  auto resp = TRY(Download->Get(ctx, url));
  if (resp->StatusCode != 200) return Fail(Errorf("http %d", resp->StatusCode));
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return Fail(PathError("open", path, errno));
  struct Closer {
    std::FILE* f;
    ~Closer() {
      if (f) std::fclose(f);
    }
  } closer{f};
  patch::Sha256 hash;
  TRY(resp->ReadTo([&](std::string_view chunk) -> Status {
    if (std::fwrite(chunk.data(), 1, chunk.size(), f) != chunk.size()) {
      return Fail(PathError("write", path, errno));
    }
    hash.Update(chunk);
    counter += static_cast<int64_t>(chunk.size());
    if (added) *added += static_cast<int64_t>(chunk.size());
    return {};
  }));
  closer.f = nullptr;
  if (std::fclose(f) != 0) return Fail(PathError("close", path, errno));
  if (!sha.empty() && !EqualFoldASCII(hash.HexDigest(), sha)) {
    return Fail(Errorf("part %s: hash mismatch", url));
  }
  return {};
}

Status App::downloadPartRetrying(const Context& ctx, const std::string& url, const std::string& sha,
                                 int64_t /*size*/, std::atomic<int64_t>& counter, const std::string& path) {
  std::optional<Error> last;
  for (int attempt = 1; attempt <= 3; attempt++) {
    int64_t added = 0;
    auto st = downloadPart(ctx, url, sha, counter, path, &added);
    if (st) return {};
    if (ctx.Done()) return st;
    counter -= added;
    noteBootstrap("part %s attempt %d/%d: %v", url, attempt, 3, st.error());
    last = st.error();
  }
  return Fail(*last);
}

void App::bootstrapParts(const Context& ctx, const manifest::Manifest& m, const ProgressFunc& progress) {
  const manifest::Archive& a = *m.Archive;
  removeStaleDownloads(Config.GameDir);
  std::string staging = (fs::path(Config.GameDir) / (".dl-" + RandomDigits())).string();
  std::error_code ec;
  if (!fs::create_directory(staging, ec) || ec) return;
  struct Remover {
    std::string dir;
    ~Remover() {
      std::error_code e;
      fs::remove_all(dir, e);
    }
  } remover{staging};

  UpdateState first = report("Downloading");
  first.TotalBytes = a.Size;
  emit(progress, first);

  std::atomic<int64_t> counter{0};
  std::vector<std::string> files(a.Parts.size());
  std::optional<Error> failure;  // guarded by mu
  std::mutex mu;
  {
    // Reporter: every 200 ms until the downloads are over.
    std::mutex rmu;
    std::condition_variable rcv;
    bool over = false;  // guarded by rmu
    std::jthread reporter([&] {
      std::unique_lock lock(rmu);
      while (!rcv.wait_for(lock, 200ms, [&] { return over; })) {
        UpdateState s = report("Downloading");
        s.Bytes = counter.load();
        s.TotalBytes = a.Size;
        emit(progress, s);
      }
    });

    CancelContext derived = WithCancel(ctx);
    size_t next = 0;  // guarded by mu
    auto work = [&] {
      while (true) {
        size_t i;
        {
          std::lock_guard lock(mu);
          if (next >= a.Parts.size()) return;
          i = next++;
        }
        if (derived.ctx().Done()) continue;
        const auto& part = a.Parts[i];
        std::string path = (fs::path(staging) / Sprintf("part-%05d", static_cast<int64_t>(i))).string();
        auto st = downloadPartRetrying(derived, part.URL, part.SHA256, part.Size, counter, path);
        if (!st) {
          std::lock_guard lock(mu);
          if (!failure) {
            failure = st.error();
            derived.Cancel();
          }
          continue;
        }
        files[i] = path;
      }
    };
    {
      std::vector<std::jthread> workers;
      for (size_t k = 0; k < std::min<size_t>(6, a.Parts.size()); k++) workers.emplace_back(work);
    }
    {
      std::lock_guard lock(rmu);
      over = true;
    }
    rcv.notify_all();
  }

  if (failure) {
    noteBootstrap("archive download failed, installing file by file: %v", *failure);
    emit(progress, report("Preparing game files..."));
    return;
  }
  std::vector<std::unique_ptr<std::ifstream>> streams;
  for (const auto& path : files) {
    auto s = std::make_unique<std::ifstream>(path, std::ios::binary);
    if (path.empty() || !*s) {
      emit(progress, report("Preparing game files..."));
      return;
    }
    streams.push_back(std::move(s));
  }
  const auto total = static_cast<int64_t>(m.Files.size());
  auto lastReport = Clock::now();
  UpdateState inst = report("Installing");
  inst.TotalFiles = total;
  emit(progress, inst);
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
  auto st = archive::Extract(ctx, reader, Config.GameDir, [&](const std::string&) {
    count++;
    auto now = Clock::now();
    if (now - lastReport >= 150ms) {
      lastReport = now;
      UpdateState s = report("Installing");
      s.Files = count;
      s.TotalFiles = total;
      emit(progress, s);
    }
  });
  if (!st) {
    emit(progress, report("Preparing game files..."));
    return;
  }
  UpdateState done = report("Installing");
  done.Files = count;
  done.TotalFiles = total;
  emit(progress, done);
}

}  // namespace orvane::app
