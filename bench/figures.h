// Figures and the table of the whole-command benchmark: the spread of a
// sample, the rows with their floors, ratios and targets, the samples saved
// for the pictures.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace bench {

// Figures of a sample: min, median, p99, max.
struct Spread {
  double min = 0, median = 0, p99 = 0, max = 0;
  std::size_t count = 0;
};

Spread spread_of(std::vector<double> values);

// Fewer than this many samples tell no 99th percentile: their tail is
// shown as the largest of them.
inline constexpr std::size_t kSamplesForP99 = 1000;

bool has_p99(const Spread& s);
// The tail figure of `s`: its p99, or its largest value.
double tail(const Spread& s);
std::string tail_name(const Spread& s);

std::string format(const char* pattern, double a, double b = 0, double c = 0);
const char* yes_no(bool met);

// One row of the table.
struct Row {
  std::string measure, ours, peer_name, peer, ratio, target, met;
};

class Table {
 public:
  void add(Row row) { rows_.push_back(std::move(row)); }
  // As a Markdown table, with the machine's load when the run ended.
  void print() const;

 private:
  std::vector<Row> rows_;
};

// Writes `values`, one a line, to `directory`/`name` (none: nowhere).
void save(const std::string& directory, const std::string& name,
          const std::vector<double>& values);

// Runs `count` copies of `work` at once and gathers what each returns.
template <typename T>
std::vector<T> in_parallel(int count, const std::function<T(int)>& work) {
  std::vector<T> results(static_cast<std::size_t>(count));
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) {
    threads.emplace_back(
        [&, i] { results[static_cast<std::size_t>(i)] = work(i); });
  }
  for (auto& t : threads) t.join();
  return results;
}

}  // namespace bench
