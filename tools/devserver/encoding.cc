/*
 * Picks a response encoding from an Accept-Encoding header, compresses bodies with zstd or gzip,
 * and caches encoded file bodies. ChooseEncoding splits the header on commas and checks each
 * coding's parameters through acceptable. It prefers zstd over gzip whatever their weights. Encode
 * compresses a whole body in one call. EncodedCache::Get reads and encodes a file on a miss and
 * keeps at most 16 results.
 */
#include "devserver/encoding.h"

#include <zlib.h>
#include <zstd.h>

#include <string_view>

#include "core/file.h"
#include "core/casefold.h"
#include "core/format.h"

namespace orvane::devserver {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Whether a q parameter list (";q=0.5") leaves the coding acceptable.
bool acceptable(std::string_view params) {
  while (!params.empty()) {
    // params starts at a ';', so the search begins after it. For ";q=0.5", p is "q=0.5" and q is
    // "0.5", which is not all zeros, so the coding stays acceptable.
    size_t semi = params.find(';', 1);
    std::string_view p = trim(params.substr(1, semi == std::string_view::npos ? std::string_view::npos : semi - 1));
    if (p.size() >= 2 && (p[0] == 'q' || p[0] == 'Q') && p[1] == '=') {
      std::string_view q = trim(p.substr(2));
      // q=0, q=0.0, q=0.000: refused.
      bool zero = !q.empty() && q[0] == '0';
      for (size_t i = 1; zero && i < q.size(); i++) zero = q[i] == '.' || q[i] == '0';
      if (zero) return false;
    }
    if (semi == std::string_view::npos) break;
    params.remove_prefix(semi);
  }
  return true;
}

}  // namespace

std::string ChooseEncoding(const std::string& acceptEncoding) {
  bool zstd = false, gzip = false, any = false;
  bool zstdRefused = false, gzipRefused = false;
  std::string_view rest = acceptEncoding;
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    std::string_view item = trim(rest.substr(0, comma));
    size_t semi = item.find(';');
    std::string name = ToLowerASCII(trim(item.substr(0, semi)));
    bool ok = semi == std::string_view::npos || acceptable(item.substr(semi));
    // Weights other than zero do not rank codings: "gzip;q=1, zstd;q=0.1" still gives zstd.
    if (name == "zstd") (ok ? zstd : zstdRefused) = true;
    if (name == "gzip") (ok ? gzip : gzipRefused) = true;
    if (name == "*" && ok) any = true;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  // An explicit refusal beats "*": "*, zstd;q=0" gives gzip. An empty header gives "", which means
  // identity.
  if (zstd || (any && !zstdRefused)) return "zstd";
  if (gzip || (any && !gzipRefused)) return "gzip";
  return "";
}

Result<std::string> Encode(const std::string& data, const std::string& encoding) {
  if (encoding == "zstd") {
    // The buffer is sized to zstd's worst case so one call fits, then shrunk to the bytes written.
    // Compression level 3 is used.
    std::string out(ZSTD_compressBound(data.size()), '\0');
    size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
    if (ZSTD_isError(n)) return Fail(Errorf("zstd: %s", ZSTD_getErrorName(n)));
    out.resize(n);
    return out;
  }
  if (encoding == "gzip") {
    // avail_in is a 32-bit uInt, so the whole document must fit in one deflate call.
    if (data.size() > 0xffffffffu) return Fail("gzip: a document of 4 GiB or more");
    z_stream z{};
    // 15 window bits plus 16: a gzip header and trailer.
    if (deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return Fail("gzip: cannot start");
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    // deflateBound sized out for the whole stream, so one Z_FINISH call must end it; any result
    // but Z_STREAM_END is an error.
    int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END) return Fail("gzip: incomplete");
    return out;
  }
  return Fail(Errorf("unknown encoding %q", encoding));
}

Result<std::string> EncodedCache::Get(const std::string& path, const std::string& etag, const std::string& encoding) {
  Key key{path, etag, encoding};
  {
    std::lock_guard lock(mu_);
    if (auto it = bodies_.find(key); it != bodies_.end()) return it->second;
  }
  // Reading and encoding run without the lock, so two misses for one key may both encode; the
  // later store overwrites the earlier one.
  auto data = TRY(ReadFile(path));
  auto body = TRY(Encode(data, encoding));
  std::lock_guard lock(mu_);
  // Reaching 16 entries empties the whole cache rather than dropping a single entry.
  if (bodies_.size() >= 16) bodies_.clear();
  bodies_[key] = body;
  return body;
}

}  // namespace orvane::devserver
