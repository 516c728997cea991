// Feeds arbitrary bytes, cut into several reads at points the input chooses,
// to the sorting of the terminal's answers from keys, and checks what the
// terminal layer relies on: the keys released are the bytes read, in order,
// with only whole answers taken out; where the reads are cut changes
// nothing; and once nothing more is waited for, nothing is held back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "console/cursor_reply.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

struct Run {
  std::string keys;
  bool found = false;
  console::Position position{};
};

// The requests, then `reads` at time 0, the end of the query's wait, and
// giving up.
Run sort(std::size_t keys_before, const std::vector<std::string_view>& reads) {
  console::ReplySorter sorter;
  sorter.requests_sent(keys_before);
  Run run;
  for (const std::string_view bytes : reads) run.keys += sorter.feed(bytes, 0);
  run.keys += sorter.end_of_query(0);
  if (const auto position = sorter.position()) {
    run.found = true;
    run.position = *position;
  }
  run.keys += sorter.give_up();
  check(!sorter.owed() && !sorter.hold_until());
  return run;
}

// Whether `keys` is `input` with whole answer-shaped sequences taken out,
// anywhere. Bytes on both sides of an answer taken out may join into a
// sequence of the same shape, so which ones went is found by search, not
// greedily.
bool keys_of(std::string_view input, std::string_view keys) {
  const std::size_t n = input.size(), m = keys.size();
  // reachable[i * (m + 1) + k]: input from i can still give keys from k.
  std::vector<bool> reachable((n + 1) * (m + 1), false);
  reachable[n * (m + 1) + m] = true;
  for (std::size_t i = n; i-- > 0;) {
    const console::ReplyMatch match = console::match_reply(input.substr(i));
    const bool answer = match.shape == console::ReplyMatch::kPosition ||
                        match.shape == console::ReplyMatch::kAttributes;
    for (std::size_t k = 0; k <= m; ++k) {
      bool ok =
          k < m && input[i] == keys[k] && reachable[(i + 1) * (m + 1) + k + 1];
      if (!ok && answer) ok = reachable[(i + match.length) * (m + 1) + k];
      reachable[i * (m + 1) + k] = ok;
    }
  }
  return reachable[0];  // the whole input, the whole keys
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size < 2) return 0;
  // The first byte: how many bytes were pending before the requests; the
  // second: the cut points, as a stride.
  const std::size_t keys_before = data[0] % 16;
  const std::size_t stride = 1 + data[1] % 7;
  const std::string_view input(reinterpret_cast<const char*>(data + 2),
                               size - 2);

  const Run whole = sort(keys_before, {input});
  std::vector<std::string_view> reads;
  for (std::size_t at = 0; at < input.size(); at += stride)
    reads.push_back(input.substr(at, stride));
  const Run cut = sort(keys_before, reads);

  check(cut.keys == whole.keys);
  check(cut.found == whole.found);
  check(!whole.found || (cut.position.row == whole.position.row &&
                         cut.position.column == whole.position.column));
  check(whole.keys.size() <= input.size());
  // What was pending before the requests is keys, whatever it looks like.
  check(std::string_view(whole.keys).substr(0, keys_before) ==
        input.substr(0, keys_before));
  check(keys_of(input, whole.keys));

  // Late: every read after the query's wait, the gaps between them chosen
  // by the bytes read, so that holds run out between some reads and not
  // others; what is held once its time is up is released as keys.
  console::ReplySorter late;
  late.requests_sent(0);
  std::string keys = late.end_of_query(0);
  std::size_t fed = 0;
  std::int64_t now = 0;
  for (const std::string_view bytes : reads) {
    now += static_cast<unsigned char>(bytes[0]) % 100;
    keys += late.expire(now);
    if (const auto until = late.hold_until()) check(*until > now);
    keys += late.feed(bytes, now);
    fed += bytes.size();
    // Held back: no more than the longest answer, beside the two answers
    // taken out.
    check(fed - keys.size() <= 3 * console::ReplySorter::kLongestAnswer);
  }
  keys += late.expire(now + console::ReplySorter::kHoldMs);
  check(!late.hold_until());
  keys += late.give_up();
  check(keys_of(input, keys));
  return 0;
}
