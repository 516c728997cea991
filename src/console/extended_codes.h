// The extended key codes that a PC keyboard delivers in its type-ahead
// (code 0 and this code): the only ones a key text may carry.
#pragma once

namespace console {

constexpr bool is_recognised_extended_code(int code) {
  struct Range {
    int first;
    int last;
  };
  constexpr Range kRecognised[] = {{3, 3},   {15, 25}, {30, 38},
                                   {44, 50}, {59, 68}, {71, 73},
                                   {75, 75}, {77, 77}, {79, 140}};
  for (const Range& range : kRecognised) {
    if (code >= range.first && code <= range.last) return true;
  }
  return false;
}

}  // namespace console
