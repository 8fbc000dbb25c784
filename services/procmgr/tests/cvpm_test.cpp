#include <gtest/gtest.h>
TEST(Cvpm, Placeholder) {}
