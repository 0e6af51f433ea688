#include <gtest/gtest.h>

// Keeps the suite non-empty while the first libraries arrive.
TEST(Smoke, Builds) { SUCCEED(); }
