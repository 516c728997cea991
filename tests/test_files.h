// Files of the tests: named uniquely per test and process, read and written
// whole.
#pragma once

#include <string>

namespace testing_support {

// A path in the test's temporary directory, unique to this test and process.
std::string temp_path(const std::string& stem);
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& text);

}  // namespace testing_support
