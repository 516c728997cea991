// Test names for the rows of a parameterised table, from each row's `name`:
// a test name takes only letters, digits and underscores, so each run of
// other characters becomes one underscore. ctest then lists every row as a
// test of its own and runs the rows side by side.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace testing_support {

inline std::string test_name(std::string_view text) {
  std::string name;
  bool gap = false;
  for (const char ch : text) {
    const bool word = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                      (ch >= '0' && ch <= '9');
    if (!word) {
      gap = true;
      continue;
    }
    if (gap && !name.empty()) name += '_';
    name += ch;
    gap = false;
  }
  return name;
}

// For INSTANTIATE_TEST_SUITE_P: each row named by its `name`.
struct ByName {
  template <typename Row>
  std::string operator()(const testing::TestParamInfo<Row>& info) const {
    return test_name(info.param.name);
  }
};

}  // namespace testing_support
