#include <gtest/gtest.h>
TEST(Managed, Placeholder) {}
