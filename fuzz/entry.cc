// The libFuzzer entry of one fuzz target: every input goes to the check named
// by ORVANE_FUZZ_CHECK (set per target in fuzz/CMakeLists.txt).
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz/check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  orvane::fuzz::ORVANE_FUZZ_CHECK(std::span<const uint8_t>(data, size));
  return 0;
}
