#include "archive/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <zstd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>
#include <vector>

#include "core/file.h"
#include "core/format.h"

namespace orvane::archive {

namespace {

namespace fs = std::filesystem;

// Lexical clean with "/" as separator (Go's path.Clean).
std::string cleanPath(std::string_view p) {
  bool rooted = !p.empty() && p[0] == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view c = p.substr(i, j - i);
    i = j + 1;
    if (c.empty() || c == ".") continue;
    if (c == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(c);
      }
      continue;
    }
    parts.push_back(c);
  }
  std::string out;
  if (rooted) out.push_back('/');
  for (size_t k = 0; k < parts.size(); k++) {
    if (k) out.push_back('/');
    out.append(parts[k].data(), parts[k].size());
  }
  if (out.empty()) out.push_back('.');
  return out;
}

// Work for the writer thread, in order: begin a file, its bytes, its end (or
// its drop, which removes what was written of it).
struct Job {
  enum Kind { kBegin, kData, kEnd, kDrop } kind;
  std::string rel;   // kBegin
  std::string data;  // kData
};

// Writes files on its own thread from a bounded queue of jobs; the first error
// is kept and stops the writing.
class Writer {
 public:
  explicit Writer(std::string dir) : dir_(std::move(dir)), th_([this] { run(); }) {}
  ~Writer() { Close(); }

  // Queues a job, waiting while the queue holds too many bytes. False when the
  // writer has failed (Err tells why).
  bool Push(Job j) {
    std::unique_lock lock(mu_);
    size_t n = j.data.size();
    space_.wait(lock, [&] { return bytes_ + n <= kMaxQueued || q_.empty() || err_; });
    if (err_) return false;
    bytes_ += n;
    q_.push_back(std::move(j));
    ready_.notify_one();
    return true;
  }
  std::optional<Error> Err() {
    std::lock_guard lock(mu_);
    return err_;
  }
  // Waits for the queued work to be written; gives the first error.
  std::optional<Error> Close() {
    {
      std::lock_guard lock(mu_);
      closing_ = true;
      ready_.notify_one();
    }
    if (th_.joinable()) th_.join();
    return err_;
  }

 private:
  static constexpr size_t kMaxQueued = 8 << 20;

  void run() {
    std::optional<TempFile> tmp;
    std::string rel, target;
    while (true) {
      Job j;
      {
        std::unique_lock lock(mu_);
        ready_.wait(lock, [&] { return !q_.empty() || closing_; });
        if (q_.empty()) return;
        j = std::move(q_.front());
        q_.pop_front();
        bytes_ -= j.data.size();
        space_.notify_one();
        if (err_) continue;  // drain without writing
      }
      Status st;
      switch (j.kind) {
        case Job::kBegin: {
          rel = j.rel;
          target = (fs::path(dir_) / rel).string();
          std::string folder = fs::path(target).parent_path().string();
          st = MkdirAll(folder);
          if (st) {
            auto t = TempFile::Create(folder, ".unpack-*.tmp");
            if (t) {
              tmp.emplace(std::move(*t));
              tmp->SetBuffer(256 * 1024);
            } else {
              st = Fail(t.error());
            }
          }
          break;
        }
        case Job::kData:
          if (tmp) st = tmp->Write(j.data);
          break;
        case Job::kEnd:
          if (tmp) st = tmp->Commit(target);
          tmp.reset();
          break;
        case Job::kDrop:
          tmp.reset();
          break;
      }
      if (!st) {
        tmp.reset();  // removes the temporary file
        std::lock_guard lock(mu_);
        err_ = Error::Wrap(Sprintf("extract %s", rel), st.error());
        space_.notify_all();
      }
    }
  }

  std::string dir_;
  std::mutex mu_;
  std::condition_variable ready_, space_;
  std::deque<Job> q_;           // guarded by mu_
  size_t bytes_ = 0;            // guarded by mu_
  bool closing_ = false;        // guarded by mu_
  std::optional<Error> err_;    // guarded by mu_
  std::jthread th_;
};

// The decompressed stream, pulled by libarchive through its read callback.
class Source {
 public:
  explicit Source(const Reader& r) : reader_(r) {
    dctx_ = ZSTD_createDCtx();
    if (dctx_) ZSTD_DCtx_setParameter(dctx_, ZSTD_d_windowLogMax, kWindowLogMax);
    in_.resize(ZSTD_DStreamInSize() * 4);
    out_.resize(1 << 20);
  }
  ~Source() { ZSTD_freeDCtx(dctx_); }
  bool ok() const { return dctx_ != nullptr; }
  const std::optional<Error>& err() const { return err_; }

  // Reads the compressed stream to its end (what follows the tar end marker),
  // so a damaged or cut-off tail is still an error and every byte is consumed.
  Status Drain() {
    while (true) {
      size_t n = TRY(fill());
      if (n == 0) return {};
    }
  }

  static la_ssize_t Read(struct archive* a, void* self_, const void** buf) {
    auto* self = static_cast<Source*>(self_);
    auto n = self->fill();
    if (!n) {
      self->err_ = n.error();
      archive_set_error(a, EIO, "%s", n.error().message().c_str());
      return -1;
    }
    *buf = self->out_.data();
    return static_cast<la_ssize_t>(*n);
  }

 private:
  // Decompresses until some output is ready or the input ends.
  Result<size_t> fill() {
    ZSTD_outBuffer out{out_.data(), out_.size(), 0};
    while (true) {
      if (inb_.pos < inb_.size || pending_) {
        size_t rc = ZSTD_decompressStream(dctx_, &out, &inb_);
        if (ZSTD_isError(rc)) return Fail(Sprintf("zstd: %s", ZSTD_getErrorName(rc)));
        last_ = rc;
        // A full output buffer may leave decoded bytes inside the decoder.
        pending_ = out.pos == out.size;
        if (out.pos > 0) return out.pos;
        if (inb_.pos < inb_.size) continue;
      }
      if (eof_) {
        if (last_ != 0) return Fail("zstd: unexpected end of compressed data");
        return 0;
      }
      size_t got = TRY(reader_(std::span<char>(in_.data(), in_.size())));
      if (got == 0) {
        eof_ = true;
        continue;
      }
      inb_ = {in_.data(), got, 0};
    }
  }

  const Reader& reader_;
  ZSTD_DCtx* dctx_ = nullptr;
  std::vector<char> in_, out_;
  ZSTD_inBuffer inb_{nullptr, 0, 0};
  size_t last_ = 0;  // what the decoder last asked for; 0 at a frame's end
  bool eof_ = false;
  bool pending_ = false;
  std::optional<Error> err_;
};

}  // namespace

Result<std::string> safeRel(std::string_view name) {
  if (name.empty()) return Fail("empty archive path");
  if (name.find('\\') != std::string_view::npos || name.find(':') != std::string_view::npos) {
    return Fail(Sprintf("unsafe archive path %q", name));
  }
  if (name.front() == '/') return Fail(Sprintf("absolute archive path %q", name));
  std::string c = cleanPath(name);
  if (c == "." || c == ".." || c.starts_with("../")) {
    return Fail(Sprintf("archive path escapes root: %q", name));
  }
  return c;
}

Status Extract(const Context& ctx, const Reader& reader, const std::string& dir, const Expected& expected,
               const std::function<void(const std::string&)>& onFile) {
  Source src(reader);
  if (!src.ok()) return Fail("zstd: cannot create decoder");
  struct archive* a = archive_read_new();
  if (!a) return Fail("tar: cannot create reader");
  struct Closer {
    struct archive* a;
    ~Closer() { archive_read_free(a); }
  } closer{a};
  archive_read_support_format_tar(a);
  if (archive_read_open(a, &src, nullptr, &Source::Read, nullptr) != ARCHIVE_OK) {
    if (src.err()) return Fail(*src.err());
    return Fail(Sprintf("tar: %s", archive_error_string(a)));
  }
  Writer writer(dir);
  auto readError = [&]() -> Error {
    if (src.err()) return *src.err();
    const char* msg = archive_error_string(a);
    return Errorf("tar: %s", msg ? msg : "read error");
  };
  std::unordered_set<std::string> taken;  // files begun already: each is written once
  while (true) {
    if (ctx.Done()) return Fail(*ctx.Err());
    if (auto e = writer.Err()) return Fail(*e);
    struct archive_entry* e = nullptr;
    int rc = archive_read_next_header(a, &e);
    if (rc == ARCHIVE_EOF) break;
    if (rc < ARCHIVE_WARN) return Fail(readError());
    // Regular files only; directories, links, devices are skipped with their content.
    if (archive_entry_filetype(e) != AE_IFREG || archive_entry_hardlink(e) != nullptr) continue;
    const char* name = archive_entry_pathname_utf8(e);
    if (!name) name = archive_entry_pathname(e);
    std::string rel = TRY(safeRel(name ? name : ""));
    // Only a listed file of the listed size, once; anything else is skipped
    // (the next header read passes over its content).
    auto want = expected.find(rel);
    if (want == expected.end() || taken.contains(rel)) continue;
    const int64_t size = want->second;
    if (!archive_entry_size_is_set(e) || archive_entry_size(e) != size) continue;
    taken.insert(rel);
    if (onFile) onFile(rel);
    if (!writer.Push({Job::kBegin, rel, {}})) break;
    // Bytes of the file so far, holes included; never more than size.
    int64_t written = 0;
    auto zeros = [&](int64_t upTo) {
      while (written < upTo) {
        auto n = static_cast<size_t>(std::min<int64_t>(upTo - written, 1 << 20));
        if (!writer.Push({Job::kData, {}, std::string(n, '\0')})) return false;
        written += static_cast<int64_t>(n);
      }
      return true;
    };
    bool pushed = true, dropped = false;
    while (pushed) {
      const void* buf = nullptr;
      size_t n = 0;
      la_int64_t off = 0;
      int r = archive_read_data_block(a, &buf, &n, &off);
      if (r == ARCHIVE_EOF) break;
      if (r < ARCHIVE_WARN) return Fail(Error::Wrap(Sprintf("extract %s", rel), readError()));
      if (ctx.Done()) return Fail(*ctx.Err());
      // Data behind what was written, or beyond the size: the entry is not
      // what its header announced (a sparse map pointing past the end).
      if (off < written || off > size || static_cast<int64_t>(n) > size - off) {
        dropped = true;
        break;
      }
      pushed = zeros(off) && writer.Push({Job::kData, {}, std::string(static_cast<const char*>(buf), n)});
      written = off + static_cast<int64_t>(n);
    }
    if (!pushed) break;
    // A sparse file may end in a hole: the zeros up to its size.
    if (dropped || !zeros(size)) {
      if (!writer.Push({Job::kDrop, {}, {}})) break;
      continue;
    }
    if (!writer.Push({Job::kEnd, {}, {}})) break;
  }
  if (auto e = writer.Close()) return Fail(*e);
  return src.Drain();
}

}  // namespace orvane::archive
