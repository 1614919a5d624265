/*
 * Turns manifest text into a Manifest and back, and holds the seed-file tables. Parse tries
 * reader::Direct first and falls back to reader::Tree, which decodes a full JSON tree through
 * decodeManifest; both paths then drop entries failing ValidPath and run sanitizePacks. The
 * decoders share getFields, which reads named keys into typed fields, and getList, which decodes
 * arrays item by item. Bytes encodes a sorted copy of Files through Ordered objects so key order
 * is fixed. isSeed, badSeed and badSeedSum read the two seed tables.
 */
#include "manifest/manifest.h"

#include <algorithm>
#include <set>
#include <unordered_set>
#include <variant>

#include "core/format.h"
#include "core/json.h"
#include "manifest/cache.h"
#include "manifest/reader.h"

namespace orvane::manifest {

using json::Json;
using json::Ordered;

const std::vector<std::string> seedFiles = {
    "ressystem/Option.mco",
    "OVD9.ini",
    "ressystem/OptionSound.mco",
    "ressystem/KeyMapping.mco",
};

// The transparent comparator std::less<> lets find take a string_view or string key without
// building a new string.
const std::map<std::string, std::vector<std::string>, std::less<>> badSeedDigests = {
    {"ressystem/OptionSound.mco", {std::string(kBadOptionSoundDigest)}},
};

bool isSeed(std::string_view path) {
  return std::find(seedFiles.begin(), seedFiles.end(), path) != seedFiles.end();
}

// Only paths in badSeedDigests are hashed at all; a file that cannot be hashed counts as not bad.
bool badSeed(const std::string& fullPath, const Entry& entry) {
  auto row = badSeedDigests.find(entry.Path);
  if (row == badSeedDigests.end()) return false;
  auto sum = HashFile(fullPath);
  return sum && badSeedSum(*sum, entry);
}

bool badSeedSum(std::string_view sum, const Entry& entry) {
  auto row = badSeedDigests.find(entry.Path);
  if (row == badSeedDigests.end()) return false;
  for (const std::string& bad : row->second) {
    // Digests compare without regard to letter case. A file is bad only if its digest matches a
    // listed bad one and the manifest's own digest does not, so a manifest that publishes
    // kBadOptionSoundDigest keeps that content.
    if (EqualFoldASCII(sum, bad) && !EqualFoldASCII(bad, entry.SHA256)) return true;
  }
  return false;
}

bool ValidPath(std::string_view path) {
  if (path.empty()) return false;
  for (char c : path) {
    if (c == '\\' || c == ':' || c == '\0') return false;
  }
  // Every component must be a real name: this rules out a leading "/", a
  // trailing "/", "//", and "." or ".." anywhere, which is exactly the set of
  // paths that lexical cleaning would change or that climb out of the folder.
  size_t start = 0;
  while (true) {
    size_t end = path.find('/', start);
    // When no "/" remains, npos as the length takes the rest of the path as the last component.
    std::string_view comp = path.substr(start, end == std::string_view::npos ? end : end - start);
    // For "a//b" the second component is empty and the path fails; for "a/b/" the last component
    // is empty and it fails too.
    if (comp.empty() || comp == "." || comp == "..") return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

namespace {

bool validPackID(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Paths compared without regard to letter case.
std::string lowerPath(std::string_view p) { return FoldCase(p); }

}  // namespace

// base holds lowercased base paths, taken the IDs of kept packs, and claimed the lowercased paths
// of kept packs. A rejected pack adds nothing to taken or claimed, so a later pack with the same
// ID or the same paths can still be kept.
void sanitizePacks(Manifest& m) {
  if (m.Optional.empty()) return;
  std::unordered_set<std::string> base;
  for (const Entry& e : m.Files) base.insert(lowerPath(e.Path));
  std::unordered_set<std::string> taken, claimed;
  std::vector<manifest::Pack> kept;
  for (manifest::Pack& p : m.Optional) {
    if (!validPackID(p.ID) || taken.count(p.ID) || p.Files.empty()) continue;
    std::unordered_set<std::string> own;
    bool ok = true;
    for (const Entry& f : p.Files) {
      std::string lp = lowerPath(f.Path);
      // One bad file rejects the whole pack, not just that file.
      if (!ValidPath(f.Path) || f.SHA256.empty() || f.URL.empty() || base.count(lp) ||
          claimed.count(lp) || own.count(lp)) {
        ok = false;
        break;
      }
      own.insert(std::move(lp));
    }
    if (!ok) continue;
    taken.insert(p.ID);
    claimed.insert(own.begin(), own.end());
    if (p.Name.empty()) p.Name = p.ID;
    kept.push_back(std::move(p));
  }
  // Rejected packs are gone from Optional after this; kept ones stay in their original order.
  m.Optional = std::move(kept);
}

namespace {

// A list under key: missing or null leaves out unchanged; else every item is
// decoded by one(item, into).
template <class T, class F>
Status getList(const Json& obj, std::string_view key, std::string_view type, std::vector<T>& out, F one) {
  const Json* v = json::Find(obj, key);
  // A missing or null key leaves out unchanged.
  if (!v || v->is_null()) return {};
  if (!v->is_array()) return Fail(json::TypeError(*v, key, type));
  // Items are decoded into a separate vector, so a failing item leaves out as it was.
  std::vector<T> items;
  items.reserve(v->size());
  for (const Json& item : *v) {
    T t{};
    TRY(one(item, t));
    items.push_back(std::move(t));
  }
  out = std::move(items);
  return {};
}

// One field of a record and where its value goes.
struct Field {
  std::string_view key;
  // The variant lets one std::visit call json::Get with the right target type for each field.
  std::variant<std::string*, int64_t*> to;
};

// Requires v to be an object (what names it in the error) and reads the
// fields in the order given.
Status getFields(const Json& v, std::string_view what, std::initializer_list<Field> fields) {
  TRY(json::ExpectObject(v, what));
  for (const Field& f : fields) {
    // The first field that fails stops decoding and its error is returned.
    TRY(std::visit([&](auto* to) { return json::Get(v, f.key, *to); }, f.to));
  }
  return {};
}

Status decodeDelta(const Json& v, Delta& d) {
  return getFields(v, "deltas", {{"from", &d.From}, {"url", &d.URL}, {"size", &d.Size}});
}

Status decodeEntry(const Json& v, Entry& e) {
  TRY(getFields(v, "files", {{"path", &e.Path}, {"sha256", &e.SHA256}, {"size", &e.Size}, {"url", &e.URL}}));
  return getList(v, "deltas", "list of deltas", e.Deltas, decodeDelta);
}

Status decodePart(const Json& v, ArchivePart& p) {
  return getFields(v, "parts", {{"url", &p.URL}, {"sha256", &p.SHA256}, {"size", &p.Size}});
}

Status decodePack(const Json& v, manifest::Pack& p) {
  TRY(getFields(v, "optional", {{"id", &p.ID},
                                {"name", &p.Name},
                                {"description", &p.Description},
                                {"version", &p.Version},
                                {"size", &p.Size}}));
  return getList(v, "files", "list of files", p.Files, decodeEntry);
}

Status decodeManifest(const Json& v, Manifest& m) {
  TRY(getFields(v, "manifest", {{"version", &m.Version}}));
  // Archive and Wine stay empty unless their key is present and not null.
  if (const Json* a = json::Find(v, "archive"); a && !a->is_null()) {
    manifest::Archive ar;
    TRY(getFields(*a, "archive", {{"url", &ar.URL}, {"sha256", &ar.SHA256}, {"size", &ar.Size}}));
    TRY(getList(*a, "parts", "list of archive parts", ar.Parts, decodePart));
    m.Archive = std::move(ar);
  }
  if (const Json* w = json::Find(v, "wine"); w && !w->is_null()) {
    manifest::Wine wi;
    TRY(getFields(*w, "wine", {{"dllOverrides", &wi.DLLOverrides}}));
    m.Wine = std::move(wi);
  }
  TRY(getList(v, "files", "list of files", m.Files, decodeEntry));
  TRY(getList(v, "optional", "list of packs", m.Optional, decodePack));
  return {};
}

// Each item written by one(item), in list order.
template <class T, class F>
Ordered encodeList(const std::vector<T>& items, F one) {
  Ordered a = Ordered::array();
  for (const T& t : items) a.push_back(one(t));
  return a;
}

// Keys are written in the order given.
Ordered encodeDelta(const Delta& d) { return Ordered{{"from", d.From}, {"url", d.URL}, {"size", d.Size}}; }

Ordered encodePart(const ArchivePart& p) {
  return Ordered{{"url", p.URL}, {"sha256", p.SHA256}, {"size", p.Size}};
}

Ordered encodeEntry(const Entry& e) {
  Ordered o{{"path", e.Path}, {"sha256", e.SHA256}, {"size", e.Size}, {"url", e.URL}};
  if (!e.Deltas.empty()) o["deltas"] = encodeList(e.Deltas, encodeDelta);
  return o;
}

// A list of entries; an empty one is null.
Ordered encodeEntries(const std::vector<Entry>& files) {
  if (files.empty()) return Ordered(nullptr);
  return encodeList(files, encodeEntry);
}

Ordered encodePack(const manifest::Pack& p) {
  Ordered o{{"id", p.ID}, {"name", p.Name}};
  if (!p.Description.empty()) o["description"] = p.Description;
  if (!p.Version.empty()) o["version"] = p.Version;
  if (p.Size != 0) o["size"] = p.Size;
  o["files"] = encodeEntries(p.Files);
  return o;
}

}  // namespace

// Decodes from a full parsed JSON tree; this is the fallback path Parse uses when reader::Direct
// gives no result.
Result<Manifest> reader::Tree(std::string_view data) {
  Json doc = TRY(json::Parse(data));
  Manifest m;
  TRY(decodeManifest(doc, m));
  return m;
}

Result<Manifest> Parse(std::string_view data) { return Parse(data, nullptr); }

Result<Manifest> Parse(std::string_view data, const std::function<void(size_t n)>& readPast) {
  Manifest m;
  // reader::Direct gives nothing when it cannot handle the text; the tree decoder then parses all
  // of data again.
  if (std::optional<Manifest> direct = reader::Direct(data, readPast)) {
    m = std::move(*direct);
  } else {
    m = TRY(reader::Tree(data));
  }
  // The path filter runs after either decoder, so both give the same Files.
  std::erase_if(m.Files, [](const Entry& e) { return !ValidPath(e.Path); });
  sanitizePacks(m);
  return m;
}

Result<std::string> Manifest::Bytes() const {
  // Sorting a copy keeps Bytes const; stable_sort keeps repeated paths in their manifest order.
  std::vector<Entry> files = Files;
  std::stable_sort(files.begin(), files.end(),
                   [](const Entry& a, const Entry& b) { return a.Path < b.Path; });
  Ordered o = Ordered::object();
  o["version"] = Version;
  if (Archive) {
    Ordered a = Ordered::object();
    if (!Archive->URL.empty()) a["url"] = Archive->URL;
    if (!Archive->SHA256.empty()) a["sha256"] = Archive->SHA256;
    // Size is written even when zero, unlike url and sha256.
    a["size"] = Archive->Size;
    if (!Archive->Parts.empty()) a["parts"] = encodeList(Archive->Parts, encodePart);
    o["archive"] = std::move(a);
  }
  if (Wine) {
    Ordered w = Ordered::object();
    if (!Wine->DLLOverrides.empty()) w["dllOverrides"] = Wine->DLLOverrides;
    o["wine"] = std::move(w);
  }
  o["files"] = encodeEntries(files);
  if (!Optional.empty()) o["optional"] = encodeList(Optional, encodePack);
  // dump may still throw, for example on an unencodable value; the exception becomes an error
  // Result instead of escaping.
  try {
    // Invalid UTF-8 in a text is written as U+FFFD rather than failing.
    return o.dump(2, ' ', false, Ordered::error_handler_t::replace);
  } catch (const std::exception& e) {
    return Fail(Error::New(std::string("json: ") + e.what()));
  }
}

Manifest Manifest::WithPacks(const std::function<bool(const std::string&)>& enabled) const& {
  // Copies once, then reuses the moving overload so both share one composition.
  return Manifest(*this).WithPacks(enabled);
}

Manifest Manifest::WithPacks(const std::function<bool(const std::string&)>& enabled) && {
  Manifest out = std::move(*this);
  // An empty function enables no pack, so Files stay the base files only.
  if (!enabled) return out;
  for (const manifest::Pack& p : out.Optional) {
    // Pack files are appended after the base files, pack by pack in Optional order; no duplicate
    // check is made here.
    if (enabled(p.ID)) out.Files.insert(out.Files.end(), p.Files.begin(), p.Files.end());
  }
  return out;
}

const manifest::Pack* Manifest::Pack(std::string_view id) const {
  for (const manifest::Pack& p : Optional) {
    // The match is exact and case-sensitive, and the first of any equal IDs wins.
    if (p.ID == id) return &p;
  }
  return nullptr;
}

}  // namespace orvane::manifest
