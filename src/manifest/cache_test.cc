#include "manifest/manifest.h"
#include <gtest/gtest.h>
TEST(Placeholder2, Builds) {}
