#include <gtest/gtest.h>

#include "shared/Text.h"

namespace {

using namespace std::string_literals;

TEST(Text, APlainNameCannotLeaveItsFolder) {
  for (const auto& name : {"plugin"s, "..hidden"s, "a b.c"s})
    EXPECT_TRUE(shared::isPlainName(name)) << name;
  for (const auto& name : {""s, "."s, ".."s, "a/b"s, "/"s, "a\\b"s, "..\0x"s})
    EXPECT_FALSE(shared::isPlainName(name)) << name;
}

}  // namespace
