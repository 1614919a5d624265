#include "manifest/reader.h"

#include <cstring>
#include <initializer_list>

#include "core/casefold.h"

namespace orvane::manifest::reader {

namespace {

// Thrown inside the direct reader when the text is for the tree reader; caught
// once in Direct.
struct HandOver {};

// Which field of a record a key names; -1 for a key the record ignores.
class Keys {
 public:
  constexpr Keys() : n_(0) {}
  constexpr Keys(std::initializer_list<std::string_view> names) : n_(0) {
    for (std::string_view s : names) names_[n_++] = s;
  }
  // The index of an exact match; a key that matches only without regard to
  // case is handed over (the tree reader's choice among several such keys
  // depends on their order in its map).
  int find(std::string_view key) const {
    for (int i = 0; i < n_; ++i) {
      if (names_[i] == key) return i;
    }
    bool ascii = true;
    for (char c : key) ascii &= static_cast<unsigned char>(c) < 0x80;
    for (int i = 0; i < n_; ++i) {
      if (ascii ? EqualFoldASCII(names_[i], key) : EqualFold(names_[i], key)) throw HandOver{};
    }
    return -1;
  }

 private:
  std::string_view names_[8];
  int n_;
};

constexpr Keys kManifestKeys{"version", "archive", "wine", "files", "optional"};
constexpr Keys kEntryKeys{"path", "sha256", "size", "url", "deltas"};
constexpr Keys kDeltaKeys{"from", "url", "size"};
constexpr Keys kArchiveKeys{"url", "sha256", "size", "parts"};
constexpr Keys kPartKeys{"url", "sha256", "size"};
constexpr Keys kWineKeys{"dllOverrides"};
constexpr Keys kPackKeys{"id", "name", "description", "version", "size", "files"};

constexpr int kMaxDepth = 256;

class Reader {
 public:
  Reader(std::string_view s, const std::function<void(size_t)>& readPast)
      : start_(s.data()), p_(s.data()), end_(s.data() + s.size()), readPast_(readPast) {}

  Manifest manifest() {
    Manifest m;
    ws();
    if (p_ + 3 <= end_ && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0) throw HandOver{};
    if (!literalNull()) {
      object(kManifestKeys, [&](int field) {
        switch (field) {
          case 0: integer(m.Version); break;
          case 1: optionalObject(m.Archive, [&](manifest::Archive& a) { archive(a); }); break;
          case 2:
            optionalObject(m.Wine, [&](manifest::Wine& w) {
              object(kWineKeys, [&](int) { string(w.DLLOverrides); });
            });
            break;
          case 3:
            list(m.Files, [&](Entry& e) {
              entry(e);
              tellReadPast();
            }, entriesAtMost());
            break;
          case 4: list(m.Optional, [&](manifest::Pack& p) { pack(p); }); break;
        }
      });
    }
    ws();
    if (p_ != end_) throw HandOver{};
    return m;
  }

 private:
  const char* start_;
  const char* p_;
  const char* end_;
  int depth_ = 0;
  const std::function<void(size_t)>& readPast_;
  const char* told_ = nullptr;  // where readPast_ was last told of

  // Tells readPast_ of the bytes read through, every 4 MiB.
  void tellReadPast() {
    constexpr size_t kEvery = 4 << 20;
    if (!readPast_) return;
    if (!told_) told_ = start_;
    if (size_t(p_ - told_) < kEvery) return;
    told_ = p_;
    readPast_(size_t(p_ - start_));
  }

  void ws() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  char peek() {
    if (p_ == end_) throw HandOver{};
    return *p_;
  }
  void expect(char c) {
    if (peek() != c) throw HandOver{};
    ++p_;
  }
  bool word(std::string_view w) {
    if (size_t(end_ - p_) < w.size() || std::memcmp(p_, w.data(), w.size()) != 0) return false;
    p_ += w.size();
    return true;
  }
  bool literalNull() {
    if (p_ < end_ && *p_ == 'n') {
      if (!word("null")) throw HandOver{};
      return true;
    }
    return false;
  }

  // An object whose known keys go to field(index); other values are read and
  // dropped. A field given twice is handed over.
  template <class F>
  void object(const Keys& keys, F field) {
    if (++depth_ > kMaxDepth) throw HandOver{};
    expect('{');
    ws();
    unsigned seen = 0;
    if (peek() == '}') {
      ++p_;
      --depth_;
      return;
    }
    while (true) {
      std::string_view key = rawKey();
      ws();
      expect(':');
      ws();
      int i = keys.find(key);
      if (i < 0) {
        skip();
      } else {
        if (seen & (1u << i)) throw HandOver{};
        seen |= 1u << i;
        field(i);
      }
      ws();
      char c = peek();
      ++p_;
      if (c == '}') break;
      if (c != ',') throw HandOver{};
      ws();
    }
    --depth_;
  }

  // A key as it stands in the text; one with escapes is handed over (it would
  // have to be compared after unescaping).
  std::string_view rawKey() {
    expect('"');
    const char* start = p_;
    while (true) {
      if (p_ == end_) throw HandOver{};
      unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') break;
      if (c == '\\' || c < 0x20) throw HandOver{};
      if (c >= 0x80) {
        utf8();
      } else {
        ++p_;
      }
    }
    std::string_view key(start, size_t(p_ - start));
    ++p_;
    return key;
  }

  // One UTF-8 sequence of more than one byte, as strict as the tree reader:
  // no overlong forms, no surrogates, nothing above U+10FFFF.
  void utf8() {
    auto b = [&](size_t k) -> unsigned { return p_ + k < end_ ? static_cast<unsigned char>(p_[k]) : 0x100u; };
    auto in = [](unsigned v, unsigned lo, unsigned hi) { return v >= lo && v <= hi; };
    unsigned c = b(0);
    size_t n;
    if (in(c, 0xC2, 0xDF)) {
      n = 2;
    } else if (c == 0xE0) {
      if (!in(b(1), 0xA0, 0xBF)) throw HandOver{};
      n = 3;
    } else if (in(c, 0xE1, 0xEC) || in(c, 0xEE, 0xEF)) {
      n = 3;
    } else if (c == 0xED) {
      if (!in(b(1), 0x80, 0x9F)) throw HandOver{};
      n = 3;
    } else if (c == 0xF0) {
      if (!in(b(1), 0x90, 0xBF)) throw HandOver{};
      n = 4;
    } else if (in(c, 0xF1, 0xF3)) {
      n = 4;
    } else if (c == 0xF4) {
      if (!in(b(1), 0x80, 0x8F)) throw HandOver{};
      n = 4;
    } else {
      throw HandOver{};
    }
    for (size_t k = 1; k < n; ++k) {
      if (!in(b(k), 0x80, 0xBF)) throw HandOver{};
    }
    p_ += n;
  }

  unsigned hex4() {
    if (end_ - p_ < 4) throw HandOver{};
    unsigned v = 0;
    for (int k = 0; k < 4; ++k) {
      char c = p_[k];
      v <<= 4;
      if (c >= '0' && c <= '9') {
        v |= unsigned(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        v |= unsigned(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        v |= unsigned(c - 'A' + 10);
      } else {
        throw HandOver{};
      }
    }
    p_ += 4;
    return v;
  }

  static void putUTF8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
      out += char(cp);
    } else if (cp < 0x800) {
      out += char(0xC0 | (cp >> 6));
      out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += char(0xE0 | (cp >> 12));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    } else {
      out += char(0xF0 | (cp >> 18));
      out += char(0x80 | ((cp >> 12) & 0x3F));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    }
  }

  // A string value at p_ (the opening quote); decoded into out when out is
  // not null.
  void stringValue(std::string* out) {
    expect('"');
    const char* run = p_;  // start of the bytes not yet copied
    if (out) out->clear();
    while (true) {
      if (p_ == end_) throw HandOver{};
      unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') break;
      if (c < 0x20) throw HandOver{};
      if (c >= 0x80) {
        utf8();
        continue;
      }
      if (c != '\\') {
        ++p_;
        continue;
      }
      if (out) out->append(run, size_t(p_ - run));
      ++p_;
      char e = peek();
      ++p_;
      char plain = 0;
      switch (e) {
        case '"': plain = '"'; break;
        case '\\': plain = '\\'; break;
        case '/': plain = '/'; break;
        case 'b': plain = '\b'; break;
        case 'f': plain = '\f'; break;
        case 'n': plain = '\n'; break;
        case 'r': plain = '\r'; break;
        case 't': plain = '\t'; break;
        case 'u': {
          unsigned cp = hex4();
          if (cp >= 0xDC00 && cp <= 0xDFFF) throw HandOver{};
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (!word("\\u")) throw HandOver{};
            unsigned lo = hex4();
            if (lo < 0xDC00 || lo > 0xDFFF) throw HandOver{};
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          }
          if (out) putUTF8(*out, cp);
          break;
        }
        default: throw HandOver{};
      }
      if (plain && out) *out += plain;
      run = p_;
    }
    if (out) out->append(run, size_t(p_ - run));
    ++p_;
  }

  // A number at p_, checked against the JSON grammar; true when it is an
  // integer (no fraction, no exponent).
  bool number() {
    if (p_ < end_ && *p_ == '-') ++p_;
    if (p_ == end_) throw HandOver{};
    if (*p_ == '0') {
      ++p_;
    } else if (*p_ >= '1' && *p_ <= '9') {
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    } else {
      throw HandOver{};
    }
    bool integer = true;
    if (p_ < end_ && *p_ == '.') {
      integer = false;
      ++p_;
      if (p_ == end_ || *p_ < '0' || *p_ > '9') throw HandOver{};
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      integer = false;
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || *p_ < '0' || *p_ > '9') throw HandOver{};
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    return integer;
  }

  // A field of type string: null leaves it unchanged.
  void string(std::string& out) {
    if (literalNull()) return;
    if (peek() != '"') throw HandOver{};
    stringValue(&out);
  }

  // A field of type int64: null leaves it unchanged; a fraction, an exponent
  // or a value out of range is the tree reader's error to give.
  void integer(int64_t& out) {
    if (literalNull()) return;
    const char* s = p_;
    if (!number()) throw HandOver{};
    bool neg = *s == '-';
    if (neg) ++s;
    if (p_ - s > 19) throw HandOver{};  // beyond int64 whatever the digits
    uint64_t v = 0;
    for (; s < p_; ++s) v = v * 10 + unsigned(*s - '0');
    if (!neg && v > uint64_t(INT64_MAX)) throw HandOver{};
    if (neg && v > uint64_t(INT64_MAX) + 1) throw HandOver{};
    out = neg ? int64_t(0 - v) : int64_t(v);
  }

  // An object field: null leaves it absent.
  template <class T, class F>
  void optionalObject(std::optional<T>& out, F read) {
    if (literalNull()) return;
    if (peek() != '{') throw HandOver{};
    T t{};
    read(t);
    out = std::move(t);
  }

  // No entry takes fewer bytes than this ({"path":"a","sha256":"", ...} with
  // a 64-digit digest and an address is well over it).
  static constexpr size_t kEntryBytesAtLeast = 96;

  // A bound on the entries the rest of the text can hold, for a large list to
  // be allocated once: room reserved and never filled is address space, not
  // memory in use.
  size_t entriesAtMost() const {
    size_t left = size_t(end_ - p_);
    return left >= (size_t(1) << 20) ? left / kEntryBytesAtLeast : 0;
  }

  // A list field: null leaves it unchanged; a null item is a default record.
  template <class T, class F>
  void list(std::vector<T>& out, F one, size_t reserve = 0) {
    if (literalNull()) return;
    if (++depth_ > kMaxDepth) throw HandOver{};
    expect('[');
    ws();
    std::vector<T> items;
    items.reserve(reserve);
    if (peek() == ']') {
      ++p_;
    } else {
      while (true) {
        T& t = items.emplace_back();
        if (!literalNull()) {
          if (peek() != '{') throw HandOver{};
          one(t);
        }
        ws();
        char c = peek();
        ++p_;
        if (c == ']') break;
        if (c != ',') throw HandOver{};
        ws();
      }
    }
    --depth_;
    out = std::move(items);
  }

  void entry(Entry& e) {
    object(kEntryKeys, [&](int field) {
      switch (field) {
        case 0: string(e.Path); break;
        case 1: string(e.SHA256); break;
        case 2: integer(e.Size); break;
        case 3: string(e.URL); break;
        case 4: list(e.Deltas, [&](Delta& d) { delta(d); }); break;
      }
    });
  }

  void delta(Delta& d) {
    object(kDeltaKeys, [&](int field) {
      switch (field) {
        case 0: string(d.From); break;
        case 1: string(d.URL); break;
        case 2: integer(d.Size); break;
      }
    });
  }

  void archive(manifest::Archive& a) {
    object(kArchiveKeys, [&](int field) {
      switch (field) {
        case 0: string(a.URL); break;
        case 1: string(a.SHA256); break;
        case 2: integer(a.Size); break;
        case 3:
          list(a.Parts, [&](ArchivePart& p) {
            object(kPartKeys, [&](int f) {
              switch (f) {
                case 0: string(p.URL); break;
                case 1: string(p.SHA256); break;
                case 2: integer(p.Size); break;
              }
            });
          });
          break;
      }
    });
  }

  void pack(manifest::Pack& p) {
    object(kPackKeys, [&](int field) {
      switch (field) {
        case 0: string(p.ID); break;
        case 1: string(p.Name); break;
        case 2: string(p.Description); break;
        case 3: string(p.Version); break;
        case 4: integer(p.Size); break;
        case 5: list(p.Files, [&](Entry& e) { entry(e); }); break;
      }
    });
  }

  // Any value, checked and dropped.
  void skip() {
    char c = peek();
    if (c == '"') {
      stringValue(nullptr);
    } else if (c == '{') {
      object(Keys{}, [](int) {});
    } else if (c == '[') {
      if (++depth_ > kMaxDepth) throw HandOver{};
      ++p_;
      ws();
      if (peek() == ']') {
        ++p_;
      } else {
        while (true) {
          skip();
          ws();
          char d = peek();
          ++p_;
          if (d == ']') break;
          if (d != ',') throw HandOver{};
          ws();
        }
      }
      --depth_;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      number();
    } else if (!word("true") && !word("false") && !word("null")) {
      throw HandOver{};
    }
  }
};

}  // namespace

std::optional<Manifest> Direct(std::string_view data, const std::function<void(size_t n)>& readPast) {
  try {
    return Reader(data, readPast).manifest();
  } catch (const HandOver&) {
    return std::nullopt;
  }
}

}  // namespace orvane::manifest::reader
