// The file-hash cache: a cache that loads saves to bytes that load the same
// records (less those Save leaves out: a path with a tab or a line feed, or
// one ending in CR).
#include "fuzz/check.h"
#include "manifest/cache.h"

namespace orvane::fuzz {

void CheckFileCache(Bytes data) {
  const std::string dir = Scratch("filecache");
  Put(dir, manifest::kCacheFile, Text(data));
  auto c = manifest::LoadCache(dir);
  auto loaded = c->Records();
  if (c->Dirty()) Broken("filecache", "a cache is dirty right after loading");

  // A record under a path no file line can give, noted and forgotten, makes
  // the cache dirty with the loaded records unchanged.
  manifest::Cache::note(c.get(), "\n", "", platform::FileInfo{});
  manifest::Cache::forget(c.get(), "\n");
  if (c->Records() != loaded) Broken("filecache", "noting and forgetting a record changed the others");
  if (auto st = c->Save(dir); !st) Broken("filecache", "save failed: " + st.error().message());
  const std::string saved = Get(dir + "/" + std::string(manifest::kCacheFile));

  std::erase_if(loaded, [](const auto& kv) {
    return kv.first.find_first_of("\t\n") != std::string::npos || kv.first.ends_with('\r');
  });
  auto back = manifest::LoadCache(dir)->Records();
  if (back != loaded) Broken("filecache", "the saved cache loads other records:\n" + saved);
}

}  // namespace orvane::fuzz
