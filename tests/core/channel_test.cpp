#include <gtest/gtest.h>
#include "core/dust_channel.h"
TEST(Placeholder, Builds) { EXPECT_EQ(1, 1); }
