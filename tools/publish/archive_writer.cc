/*
 * Turns a sequence of regular files into one Zstandard-compressed tar stream, written as one file
 * or as a run of fixed-size parts. BeginFile, Write and EndFile pass tar headers, contents and
 * padding through Impl::compress, which hands the compressed bytes to emit. emit hashes the whole
 * stream and cuts it across parts, opening and closing temporary files as part boundaries pass.
 * For each entry the calls go BeginFile, exactly the declared bytes of Write, then EndFile; Finish
 * comes once at the end, closing the tar stream and the frame and renaming every part to its final
 * name.
 */
#include "publish/archive_writer.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>

#include "core/file.h"
#include "core/format.h"
#include "core/sha256.h"

namespace orvane::publish {
namespace {

constexpr int kWindowLog = 27;  // 128 MiB: the largest window the launcher accepts

// Zero-padded on the left, and snprintf stops at width so the last byte is the terminator: width 8
// and 0644 give "0000644" and a NUL.
void octal(char* field, size_t width, int64_t value) {
  // width-1 octal digits and a NUL.
  std::snprintf(field, width, "%0*llo", static_cast<int>(width - 1),
                static_cast<unsigned long long>(value));
}

std::string paxRecord(std::string_view key, std::string_view value) {
  // "<len> key=value\n", where len counts the whole record including itself.
  size_t body = key.size() + value.size() + 3;  // ' ', '=', '\n'
  // The length's own digits change the total, so it is iterated to a fixed point: key "path" with
  // a 120-byte value has body 127; 128 has 3 digits, giving 130, and 130 also has 3 digits, so the
  // record is 130 bytes.
  size_t len = body + 1;
  while (std::to_string(len).size() + body != len) len = std::to_string(len).size() + body;
  return std::to_string(len) + " " + std::string(key) + "=" + std::string(value) + "\n";
}

// One 512-byte ustar header: the name truncated to 100 bytes, mode 0644, uid and gid 0, octal size
// and mtime, the type flag, and the "ustar" magic with version "00".
std::string ustarBlock(std::string_view name, int64_t size, int64_t mtime, char type) {
  char h[512];
  std::memset(h, 0, sizeof h);
  std::memcpy(h, name.data(), std::min<size_t>(name.size(), 100));
  octal(h + 100, 8, 0644);
  octal(h + 108, 8, 0);
  octal(h + 116, 8, 0);
  octal(h + 124, 12, size);
  octal(h + 136, 12, mtime);
  // The checksum is summed with its own field filled with spaces, as ustar requires.
  std::memset(h + 148, ' ', 8);
  h[156] = type;
  std::memcpy(h + 257, "ustar", 6);
  std::memcpy(h + 263, "00", 2);
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  // Six octal digits and a NUL, then a space in the field's last byte.
  std::snprintf(h + 148, 8, "%06o", sum);
  h[155] = ' ';
  return std::string(h, sizeof h);
}

// Zero bytes up to the next 512 boundary: 700 gives 324, and 1024 gives none.
std::string padTo512(int64_t n) { return std::string(static_cast<size_t>((512 - n % 512) % 512), '\0'); }

}  // namespace

std::string TarHeader(std::string_view name, int64_t size, int64_t mtime) {
  bool ascii = true;
  // Control bytes and any byte outside ASCII send the name into a pax path record.
  for (unsigned char c : name) ascii = ascii && c >= 0x20 && c < 0x7f;
  // Sizes above this, one byte short of 8 GiB, don't fit the 12-byte size field.
  constexpr int64_t kMaxOctal = (int64_t{1} << 33) - 1;  // 11 octal digits
  std::string pax;
  if (name.size() > 100 || !ascii) pax += paxRecord("path", name);
  if (size > kMaxOctal) pax += paxRecord("size", std::to_string(size));
  std::string out;
  if (!pax.empty()) {
    // The extended header's own name must fit the 100-byte field as plain ASCII, so it is
    // shortened and every byte outside printable ASCII becomes '_'.
    std::string shortName = "PaxHeaders/" + std::string(name.substr(0, 80));
    for (char& c : shortName) {
      if (static_cast<unsigned char>(c) >= 0x7f || static_cast<unsigned char>(c) < 0x20) c = '_';
    }
    // Type 'x' makes the records apply to the next header; its size is the records' length, and
    // the records are padded to a whole block after it.
    out += ustarBlock(shortName, static_cast<int64_t>(pax.size()), mtime, 'x');
    out += pax;
    out += padTo512(static_cast<int64_t>(pax.size()));
  }
  std::string plain(name.substr(0, 100));
  // The plain header still carries a truncated name and a capped size; a pax-aware reader takes
  // the real ones from the records above.
  out += ustarBlock(plain, std::min(size, kMaxOctal), mtime, '0');
  return out;
}

struct ArchiveWriter::Impl {
  std::string dir, base;
  int64_t partSize = 0;
  ZSTD_CCtx* cctx = nullptr;
  std::vector<char> outBuf;
  // The output being written, and those closed, under temporary names; Finish
  // renames them to their names, so that no reader ever meets a part that is
  // still being written.
  std::optional<TempFile> cur;
  // closeCurrent grows closed and result.files together, so Finish commits closed[i] to
  // result.files[i].path.
  std::vector<TempFile> closed;
  std::string curName;
  int64_t curSize = 0;
  Sha256 curSha, wholeSha;
  ArchiveResult result;
  // The entry being written.
  int64_t entryLeft = 0, entrySize = 0;

  ~Impl() { ZSTD_freeCCtx(cctx); }

  // With no part open this does nothing, so Finish can call it even when emit already closed a
  // part that ended exactly at the end of the stream.
  Status closeCurrent() {
    if (!cur) return {};
    TRY(cur->Close());
    closed.push_back(std::move(*cur));
    cur.reset();
    // The part is listed under its final name; path is where Finish renames it.
    result.files.push_back({(std::filesystem::path(dir) / curName).string(), curName, curSha.HexDigest(), curSize});
    return {};
  }

  Status openNext() {
    std::string name = base;
    if (partSize > 0) {
      char suffix[32];
      // Parts are numbered by how many were closed before: the first is base.000, the eleventh
      // base.010.
      std::snprintf(suffix, sizeof suffix, ".%03zu", result.files.size());
      name += suffix;
    }
    cur.emplace(TRY(TempFile::Create(dir, ".publish-" + name + "-*.tmp")));
    cur->SetBuffer(1 << 20);
    curName = name;
    curSize = 0;
    return {};
  }

  // Compressed bytes to the outputs, cut into parts.
  Status emit(const char* d, size_t n) {
    wholeSha.Update(d, n);
    result.size += static_cast<int64_t>(n);
    while (n > 0) {
      if (!cur) TRY(openNext());
      size_t take = n;
      // Only what fits in the current part is taken: with partSize 100 and 90 bytes written, 25
      // bytes go as 10 here, the part closes, and 15 go into the next part.
      if (partSize > 0) take = std::min<size_t>(n, static_cast<size_t>(partSize - curSize));
      TRY(cur->Write(std::string_view(d, take)));
      curSha.Update(d, take);
      curSize += static_cast<int64_t>(take);
      d += take;
      n -= take;
      if (partSize > 0 && curSize == partSize) TRY(closeCurrent());
    }
    return {};
  }

  // Feeds data to the compressor and emits each filled output buffer. In continue mode it loops
  // until all input is consumed; in end mode it loops until the frame is fully flushed and rc is
  // 0.
  Status compress(std::string_view data, ZSTD_EndDirective mode) {
    ZSTD_inBuffer in{data.data(), data.size(), 0};
    while (true) {
      ZSTD_outBuffer out{outBuf.data(), outBuf.size(), 0};
      size_t rc = ZSTD_compressStream2(cctx, &out, &in, mode);
      if (ZSTD_isError(rc)) return Fail(std::string("zstd: ") + ZSTD_getErrorName(rc));
      if (out.pos > 0) TRY(emit(outBuf.data(), out.pos));
      bool done = mode == ZSTD_e_continue ? in.pos == in.size : rc == 0;
      if (done) return {};
    }
  }
};

ArchiveWriter::ArchiveWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ArchiveWriter::~ArchiveWriter() = default;

Result<std::unique_ptr<ArchiveWriter>> ArchiveWriter::Create(const std::string& dir,
                                                             const std::string& base,
                                                             int64_t partSize, int level) {
  TRY(MkdirAll(dir));
  auto impl = std::make_unique<Impl>();
  impl->dir = dir;
  impl->base = base;
  impl->partSize = partSize;
  impl->cctx = ZSTD_createCCtx();
  if (impl->cctx == nullptr) return Fail("zstd: cannot create compressor");
  ZSTD_CCtx_setParameter(impl->cctx, ZSTD_c_compressionLevel, level);
  ZSTD_CCtx_setParameter(impl->cctx, ZSTD_c_windowLog, kWindowLog);
  ZSTD_CCtx_setParameter(impl->cctx, ZSTD_c_enableLongDistanceMatching, 1);
  ZSTD_CCtx_setParameter(impl->cctx, ZSTD_c_checksumFlag, 1);
  // One thread: with worker threads libzstd buffers whole jobs of several
  // windows (hundreds of MiB); alone it holds the window and its tables only.
  ZSTD_CCtx_setParameter(impl->cctx, ZSTD_c_nbWorkers, 0);
  impl->outBuf.resize(ZSTD_CStreamOutSize() * 4);
  return std::unique_ptr<ArchiveWriter>(new ArchiveWriter(std::move(impl)));
}

Status ArchiveWriter::BeginFile(std::string_view name, int64_t size, int64_t mtime) {
  // An entry whose bytes weren't all written blocks the next header.
  if (impl_->entryLeft != 0) return Fail("archive: previous entry not complete");
  impl_->entryLeft = size;
  impl_->entrySize = size;
  // The header goes through the compressor like any other bytes.
  return impl_->compress(TarHeader(name, size, mtime), ZSTD_e_continue);
}

Status ArchiveWriter::Write(std::string_view data) {
  if (static_cast<int64_t>(data.size()) > impl_->entryLeft) return Fail("archive: entry too long");
  impl_->entryLeft -= static_cast<int64_t>(data.size());
  return impl_->compress(data, ZSTD_e_continue);
}

Status ArchiveWriter::EndFile() {
  if (impl_->entryLeft != 0) return Fail("archive: entry shorter than its size");
  // Contents are padded to a whole 512-byte block after the last Write.
  return impl_->compress(padTo512(impl_->entrySize), ZSTD_e_continue);
}

Result<ArchiveResult> ArchiveWriter::Finish() {
  // Two zero blocks mark the end of the tar archive.
  TRY(impl_->compress(std::string(1024, '\0'), ZSTD_e_continue));
  TRY(impl_->compress({}, ZSTD_e_end));
  // A writer that produced no output still gets one empty file, so the result has a file to list.
  if (!impl_->cur && impl_->result.files.empty()) TRY(impl_->openNext());
  TRY(impl_->closeCurrent());
  // Renaming waits until every part is closed and hashed.
  for (size_t i = 0; i < impl_->closed.size(); i++) {
    TRY(impl_->closed[i].Chmod(kFilePerms));
    TRY(impl_->closed[i].Commit(impl_->result.files[i].path));
  }
  impl_->result.sha256 = impl_->wholeSha.HexDigest();
  return std::move(impl_->result);
}

}  // namespace orvane::publish
