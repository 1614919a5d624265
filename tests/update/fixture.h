// An engine pointed at a store served by the real vesk-devserver (the Store
// of tests/common), and what the tests read of its runs.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/engine.h"
#include "tests/common/harness.h"
#include "testutil/testutil.h"

namespace orvane::update_test {

using servicetest::Files;
using servicetest::MakeFolder;
using servicetest::Store;

// An engine for gameDir and the store, with its manifest cache in cacheDir.
std::unique_ptr<app::App> Engine(const Store& s, const std::string& gameDir, const std::string& cacheDir);

// Collects reports from any thread.
struct Reports {
  std::mutex mu;
  std::vector<app::UpdateState> all;
  app::ProgressFunc fn() {
    return [this](const app::UpdateState& s) {
      std::lock_guard l(mu);
      all.push_back(s);
    };
  }
  // Messages with consecutive repeats folded.
  std::vector<std::string> messages();
};

// The content of a game folder file, or "<missing>".
std::string Content(const std::string& gameDir, const std::string& rel);

}  // namespace orvane::update_test
