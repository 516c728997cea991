// Feeds arbitrary bytes, cut into several reads at points the input chooses,
// to the key parser as the terminal's look-ahead serves it, and checks what
// take_key relies on: every call consumes at least one byte and no more than
// there is, so the loop ends; and each call yields at most one key: nothing,
// one character that is the bytes it consumed (LF read as Enter), or code 0
// and one recognised extended code.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "console/keys.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

void check_one_key(std::string_view consumed, const std::string& text) {
  if (text.empty()) return;
  if (text[0] == '\0') {
    check(text.size() == 2 && text[1] != '\0');
    return;
  }
  if (consumed == "\n") {
    check(text == "\r");
    return;
  }
  // A character: a byte, or one UTF-8 character of up to four bytes.
  check(text == consumed && consumed.size() <= 4);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size < 1) return 0;
  const std::size_t stride = 1 + data[0] % 9;
  const std::string_view input(reinterpret_cast<const char*>(data + 1),
                               size - 1);
  std::string look_ahead;
  std::size_t calls = 0;
  for (std::size_t at = 0; at < input.size(); at += stride) {
    look_ahead.append(input.substr(at, stride));
    // What one take_key does with what has arrived so far.
    while (!look_ahead.empty()) {
      const console::ParsedKey key = console::parse_key(look_ahead);
      check(key.length >= 1 && key.length <= look_ahead.size());
      check_one_key(std::string_view(look_ahead).substr(0, key.length),
                    key.text);
      look_ahead.erase(0, key.length);
      check(++calls <= input.size());
    }
  }
  return 0;
}
