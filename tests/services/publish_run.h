// Running the real vesk-publish in the publisher's tests.
#pragma once

#include <string>
#include <vector>

#include "tests/common/spawn.h"

namespace orvane::servicetest {

// The base URL the publisher's tests publish under (nothing serves it).
inline const std::string kPublishBase = "http://127.0.0.1:8090/store";

// vesk-publish with args, run to its end.
inline RunResult RunPublish(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {Program("vesk-publish")};
  argv.insert(argv.end(), args.begin(), args.end());
  return Run(argv);
}

}  // namespace orvane::servicetest
