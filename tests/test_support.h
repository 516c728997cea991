// Small fixtures shared by the unit tests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "console/screen.h"
#include "ending/ending.h"

namespace testing_support {

// The message of the failure that `step` raises, or "" when it returns.
template <typename Step>
std::string failure_of(Step&& step) {
  try {
    step();
  } catch (const ending::Failure& failure) {
    return failure.message;
  }
  return "";
}

// Keeps what each operation sent, one string per write.
struct RecordingSink final : console::ByteSink {
  std::vector<std::string> writes;
  void write(std::string_view bytes) override { writes.emplace_back(bytes); }
  std::string all() const {
    std::string joined;
    for (const auto& w : writes) joined += w;
    return joined;
  }
};

}  // namespace testing_support
