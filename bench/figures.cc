#include "figures.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace bench {

Spread spread_of(std::vector<double> values) {
  if (values.empty()) return {};
  std::sort(values.begin(), values.end());
  auto at = [&](double q) {
    return values[static_cast<std::size_t>(q * (values.size() - 1))];
  };
  return {values.front(), at(0.5), at(0.99), values.back(), values.size()};
}

bool has_p99(const Spread& s) { return s.count >= kSamplesForP99; }

double tail(const Spread& s) { return has_p99(s) ? s.p99 : s.max; }

std::string tail_name(const Spread& s) {
  return has_p99(s) ? "p99" : "max of " + std::to_string(s.count);
}

std::string format(const char* pattern, double a, double b, double c) {
  char text[160];
  std::snprintf(text, sizeof text, pattern, a, b, c);
  return text;
}

const char* yes_no(bool met) { return met ? "yes" : "NO"; }

void Table::print() const {
  std::size_t widths[7] = {};
  auto fields = [](const Row& r) {
    return std::vector<const std::string*>{&r.measure, &r.ours,  &r.peer_name,
                                           &r.peer,    &r.ratio, &r.target,
                                           &r.met};
  };
  const Row header{"measure", "pause", "floor or peer", "its figure", "ratio",
                   "target",  "met"};
  auto widen = [&](const Row& r) {
    auto f = fields(r);
    for (int i = 0; i < 7; ++i) widths[i] = std::max(widths[i], f[i]->size());
  };
  widen(header);
  for (const Row& r : rows_) widen(r);
  auto print_row = [&](const Row& r) {
    auto f = fields(r);
    std::string line = "|";
    for (int i = 0; i < 7; ++i) {
      line += " " + *f[i] + std::string(widths[i] - f[i]->size(), ' ') + " |";
    }
    std::puts(line.c_str());
  };
  print_row(header);
  std::string rule = "|";
  for (int i = 0; i < 7; ++i) rule += std::string(widths[i] + 2, '-') + "|";
  std::puts(rule.c_str());
  for (const Row& r : rows_) print_row(r);
  // Where the CPU time went on this machine meanwhile: the load average
  // when the run ended.
  double load[3] = {};
  if (getloadavg(load, 3) == 3) {
    std::printf("\nload average at the end: %.2f %.2f %.2f on %ld CPUs\n",
                load[0], load[1], load[2], sysconf(_SC_NPROCESSORS_ONLN));
  }
}

void save(const std::string& directory, const std::string& name,
          const std::vector<double>& values) {
  if (directory.empty()) return;
  std::ofstream out(directory + "/" + name);
  for (const double v : values) out << v << '\n';
}

}  // namespace bench
