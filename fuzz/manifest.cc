// The manifest JSON: a manifest that parses writes canonical bytes that parse
// to the same records (base files in path order) and are their own canonical
// form.
#include <algorithm>

#include "fuzz/check.h"
#include "manifest/manifest.h"

namespace orvane::fuzz {

void CheckManifest(Bytes data) {
  auto m = manifest::Parse(Text(data));
  if (!m) return;
  (void)m->WithPacks([](const std::string&) { return true; });
  for (const manifest::Pack& p : m->Optional) {
    if (m->Pack(p.ID) == nullptr) Broken("manifest", "a kept pack is not found by its id: " + p.ID);
  }
  for (const manifest::Entry& e : m->Files) {
    if (!manifest::ValidPath(e.Path)) Broken("manifest", "a base file with an invalid path was kept: " + e.Path);
  }

  auto bytes = m->Bytes();
  if (!bytes) Broken("manifest", "a parsed manifest has no canonical bytes: " + bytes.error().message());
  auto again = manifest::Parse(*bytes);
  if (!again) Broken("manifest", "the canonical bytes do not parse: " + again.error().message());
  manifest::Manifest want = *m;
  std::stable_sort(want.Files.begin(), want.Files.end(),
                   [](const manifest::Entry& a, const manifest::Entry& b) { return a.Path < b.Path; });
  if (!(*again == want)) Broken("manifest", "the canonical bytes parse to other records:\n" + *bytes);
  auto twice = again->Bytes();
  if (!twice || *twice != *bytes) Broken("manifest", "the canonical bytes are not canonical:\n" + *bytes);
}

}  // namespace orvane::fuzz
