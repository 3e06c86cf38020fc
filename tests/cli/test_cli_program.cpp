#include <gtest/gtest.h>
TEST(CliProgram, Placeholder) {}
