#include "patch/resume.h"

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>

#include "core/debuglog.h"
#include "core/format.h"
#include "core/sha256.h"

namespace orvane::patch {

namespace {

constexpr std::string_view kPrefix = ".resume-";
constexpr int64_t kRecordLimit = 64 * 1024;

std::string join(const std::string& relDir, const std::string& name) {
  return relDir.empty() ? name : relDir + "/" + name;
}

std::string stem(const Wanted& w) {
  // The address and the content together name the partial file: another
  // version of the file at the same address never continues this one.
  return std::string(kPrefix) + Sha256Hex(w.URL + "\n" + ToLowerASCII(w.SHA256)).substr(0, 16);
}

// What the record of a partial file holds.
struct Record {
  std::string URL, SHA256, Validator;
  int64_t Size = 0;  // the whole file's
};

std::optional<Record> readRecord(const platform::GameRoot& root, const std::string& rel) {
  auto text = root.ReadFile(rel, kRecordLimit);
  if (!text) return std::nullopt;
  auto j = nlohmann::json::parse(*text, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  Record r;
  try {
    r.URL = j.at("URL").get<std::string>();
    r.SHA256 = j.at("SHA256").get<std::string>();
    r.Validator = j.at("Validator").get<std::string>();
    r.Size = j.at("Size").get<int64_t>();
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  return r;
}

Status writeRecord(const platform::GameRoot& root, const std::string& relDir, const std::string& name,
                   const Record& r) {
  nlohmann::ordered_json j = {{"URL", r.URL}, {"SHA256", r.SHA256}, {"Validator", r.Validator}, {"Size", r.Size}};
  platform::GameTemp tmp = TRY(root.CreateTemp(relDir, ".patch-*.tmp"));
  TRY(tmp.Write(j.dump()));
  return tmp.Commit(join(relDir, name));
}

bool parseInt(std::string_view s, int64_t& out) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size() && out >= 0;
}

// "bytes FIRST-LAST/TOTAL" of a 206 answer.
bool parseContentRange(std::string_view v, int64_t& first, int64_t& last, int64_t& total) {
  if (!v.starts_with("bytes ")) return false;
  v.remove_prefix(6);
  size_t dash = v.find('-'), slash = v.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return false;
  return parseInt(v.substr(0, dash), first) && parseInt(v.substr(dash + 1, slash - dash - 1), last) &&
         parseInt(v.substr(slash + 1), total);
}

// The validator the server gave: its ETag, else its Last-Modified.
std::string validatorOf(const net::Header& h) {
  std::string v = h.Get("ETag");
  return v.empty() ? h.Get("Last-Modified") : v;
}

}  // namespace

std::string ErrHTTPStatus::Message() const { return Sprintf("http %d", Status); }

const Error errHashMismatch = Error::New("hash mismatch");

std::string HashMismatch::Message() const { return Sprintf("hash mismatch: got %s, want %s", Got, Want); }

std::string PartialName(const Wanted& w) { return stem(w) + ".part"; }

bool IsPartialName(std::string_view name) {
  if (!name.starts_with(kPrefix)) return false;
  name.remove_prefix(kPrefix.size());
  if (name.size() < 16 || !std::all_of(name.begin(), name.begin() + 16, [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
      })) {
    return false;
  }
  name.remove_prefix(16);
  return name == ".part" || name == ".json";
}

void RemovePartial(const platform::GameRoot& root, const std::string& relDir, const Wanted& w) {
  (void)root.Remove(join(relDir, stem(w) + ".json"));
  (void)root.Remove(join(relDir, stem(w) + ".part"));
}

Result<platform::GameTemp> FetchResumable(const Context& ctx, net::Client& client, const platform::GameRoot& root,
                                   const std::string& relDir, const Wanted& w,
                                   const std::function<void(int64_t)>& onBytes) {
  const bool keep = w.KeepPartial;
  // A file fetched whole has no partial file or record.
  const std::string partRel = keep ? join(relDir, stem(w) + ".part") : std::string();
  const std::string recRel = keep ? join(relDir, stem(w) + ".json") : std::string();

  // What an earlier attempt left, when its record vouches for it.
  int64_t have = 0;
  Record rec;
  if (!keep) {
    // Fetched whole every time.
  } else if (auto st = root.Stat(partRel); st && st->regular() && st->file.size > 0) {
    auto r = readRecord(root, recRel);
    if (r && r->URL == w.URL && EqualFoldASCII(r->SHA256, w.SHA256) && !r->Validator.empty() && r->Size > 0 &&
        (w.Size <= 0 || r->Size == w.Size) && st->file.size < r->Size) {
      have = st->file.size;
      rec = *r;
    }
  }
  if (have == 0 && keep) RemovePartial(root, relDir, w);

  std::unique_ptr<net::Response> resp;
  bool resumed = false;
  for (int pass = 0; pass < 2 && !resp; pass++) {
    net::Request req;
    req.URL = w.URL;
    req.Header.Set("Accept", "*/*");
    if (have > 0) {
      req.Header.Set("Range", Sprintf("bytes=%d-", have));
      req.Header.Set("If-Range", rec.Validator);
    }
    auto r = TRY(client.Do(ctx, req));
    if (have > 0 && r->StatusCode == 206) {
      int64_t first = -1, last = -1, total = -1;
      if (parseContentRange(r->Header.Get("Content-Range"), first, last, total) && first == have &&
          total == rec.Size && last == total - 1) {
        resp = std::move(r);
        resumed = true;
        break;
      }
      // Another range than the one asked for: the file starts over.
      dbg("resume %s: answer for %q, asked from %d", w.URL, r->Header.Get("Content-Range"), have);
      r.reset();
      have = 0;
      RemovePartial(root, relDir, w);
      continue;
    }
    if (have > 0 && r->StatusCode == 416) {
      have = 0;
      RemovePartial(root, relDir, w);
      continue;
    }
    if (r->StatusCode != 200) return Fail(Error::FromRecord(ErrHTTPStatus(r->StatusCode)));
    // A whole answer (also when the validator changed or ranges are not
    // served): everything from the start.
    resp = std::move(r);
  }
  if (!resp) return Fail(Errorf("no usable answer for %s", w.URL));

  Sha256 hash;
  if (!resumed) {
    have = 0;
    rec = Record{w.URL, ToLowerASCII(w.SHA256), validatorOf(resp->Header), w.Size};
    if (rec.Size <= 0) {
      int64_t len = -1;
      if (parseInt(resp->Header.Get("Content-Length"), len)) rec.Size = len;
    }
    if (keep) (void)root.Remove(recRel);
  } else {
    // The bytes on disk count towards the digest: read them again (in
    // blocks, memory stays bounded), at most as many as were stat'ed.
    auto in = TRY(root.OpenRead(partRel));
    std::string buf(256 * 1024, '\0');
    int64_t left = have;
    while (left > 0) {
      size_t n = TRY(in.Read(buf.data(), static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(buf.size())))));
      if (n == 0) break;
      hash.Update(std::string_view(buf.data(), n));
      left -= static_cast<int64_t>(n);
    }
    if (left != 0) {
      // Shorter than a moment ago: someone is changing it. Start over next time.
      RemovePartial(root, relDir, w);
      return Fail(Errorf("partial file %s changed while read", root.Full(partRel)));
    }
    if (onBytes) onBytes(have);
    dbg("resume %s from byte %d of %d", w.URL, have, rec.Size);
  }
  platform::GameTemp file = TRY(keep ? root.OpenKept(partRel, !resumed) : root.CreateTemp(relDir, ".patch-*.tmp"));
  if (resumed) {
    // Appending goes after what is there; a file that grew since is no partial of ours.
    auto st = TRY(root.Stat(partRel));
    if (st.file.size != have) {
      file.Remove();
      RemovePartial(root, relDir, w);
      return Fail(Errorf("partial file %s changed while read", root.Full(partRel)));
    }
  }
  // Only a file whose server names its version can be continued later.
  if (keep && !resumed && !rec.Validator.empty() && rec.Size > 0) {
    TRY(writeRecord(root, relDir, stem(w) + ".json", rec));
  }

  int64_t got = have;
  bool tooLong = false;
  auto st = resp->ReadTo([&](std::string_view chunk) -> Status {
    if (tooLong || (rec.Size > 0 && got + static_cast<int64_t>(chunk.size()) > rec.Size)) {
      // More than announced: nothing more is written, the rest only counted.
      tooLong = true;
      got += static_cast<int64_t>(chunk.size());
      return {};
    }
    TRY(file.Write(chunk));
    hash.Update(chunk);
    got += static_cast<int64_t>(chunk.size());
    if (onBytes) onBytes(static_cast<int64_t>(chunk.size()));
    return {};
  });
  if (tooLong) {
    file.Remove();
    if (keep) RemovePartial(root, relDir, w);
    if (!st) return Fail(st.error());
    return Fail(Errorf("size mismatch: got %d, want %d", got, rec.Size));
  }
  if (!st) {
    if (keep) file.Keep();
    return Fail(st.error());
  }
  // Closed but not let go: the caller renames it (dropped, a partial file
  // stays and a temporary one goes).
  TRY(file.Close());
  if (rec.Size > 0 && got != rec.Size) {
    // A body that ended early without an error: what came is kept.
    return Fail(Errorf("size mismatch: got %d, want %d", got, rec.Size));
  }
  if (!w.SHA256.empty()) {
    std::string sum = hash.HexDigest();
    if (!EqualFoldASCII(sum, w.SHA256)) {
      if (keep) {
        RemovePartial(root, relDir, w);
      } else {
        file.Remove();
      }
      return Fail(Error::FromRecord(HashMismatch(sum, w.SHA256)));
    }
  }
  if (keep) (void)root.Remove(recRel);
  return file;
}

}  // namespace orvane::patch
