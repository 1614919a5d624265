// The first-install archive reader (tar in Zstandard). An input is the list
// of files expected of the archive, one "SIZE PATH" line each, ended by an
// empty line, then the compressed stream. Whatever the stream holds, the
// folder afterwards holds only expected files, each complete at its expected
// size (a file lands through a temporary one and a rename), nothing else,
// and nothing outside it.
#include <charconv>
#include <cstring>
#include <filesystem>
#include <set>

#include "archive/archive.h"
#include "fuzz/check.h"

namespace orvane::fuzz {

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxListed = 64;
constexpr int64_t kMaxListedSize = 4 << 20;

// Splits the list off in; a line that is not "SIZE PATH" is passed over.
archive::Expected takeList(std::string_view& in) {
  archive::Expected expected;
  while (!in.empty() && in.front() != '\n') {
    const size_t nl = in.find('\n');
    if (nl == std::string_view::npos) {
      in = {};
      break;
    }
    const std::string_view line = in.substr(0, nl);
    in.remove_prefix(nl + 1);
    const size_t sp = line.find(' ');
    int64_t size = -1;
    if (sp == std::string_view::npos) continue;
    auto [p, ec] = std::from_chars(line.data(), line.data() + sp, size);
    if (ec != std::errc() || p != line.data() + sp || size < 0 || size > kMaxListedSize) continue;
    if (expected.size() < kMaxListed) expected.emplace(std::string(line.substr(sp + 1)), size);
  }
  if (!in.empty()) in.remove_prefix(1);
  return expected;
}

}  // namespace

void CheckTarZstd(Bytes data) {
  std::string_view in = Text(data);
  const archive::Expected expected = takeList(in);

  const std::string top = Scratch("tar");
  const std::string dir = top + "/out";
  fs::create_directory(dir);
  size_t pos = 0;
  archive::Reader reader = [in, &pos](std::span<char> buf) -> Result<size_t> {
    const size_t n = std::min({buf.size(), in.size() - pos, size_t{4096}});
    if (n > 0) std::memcpy(buf.data(), in.data() + pos, n);
    pos += n;
    return n;
  };
  std::set<std::string> told;
  auto st = archive::Extract(Context(), reader, dir, expected, [&](const std::string& rel) {
    if (!expected.contains(rel)) Broken("tar_zstd", "told of a file not expected: " + rel);
    if (!told.insert(rel).second) Broken("tar_zstd", "told of a file twice: " + rel);
  });

  for (const auto& e : fs::directory_iterator(top)) {
    if (e.path().filename() != "out") Broken("tar_zstd", "something was made beside the folder: " + e.path().string());
  }
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), dir).generic_string();
    if (it->is_symlink()) Broken("tar_zstd", "a link was made: " + rel);
    if (it->is_directory()) continue;
    if (!it->is_regular_file()) Broken("tar_zstd", "a special file was made: " + rel);
    auto want = expected.find(rel);
    if (want == expected.end()) {
      Broken("tar_zstd", std::string("a file not expected is left") + (st ? "" : " after an error") + ": " + rel);
    }
    if (int64_t(it->file_size()) != want->second) Broken("tar_zstd", "a file has another size than expected: " + rel);
    if (!told.contains(rel)) Broken("tar_zstd", "a file was written without telling: " + rel);
  }
}

}  // namespace orvane::fuzz
