#include "console/tone_plan.h"

#include <algorithm>
#include <cmath>

#include "ending/ending.h"

namespace console {

namespace {

// Nearest whole number, halves to even, whatever the floating-point
// environment's rounding mode. For finite values from 0 below 2^62. Plain
// arithmetic: the program loads no maths library for this.
double round_half_even(double value) {
  const auto whole = static_cast<std::int64_t>(value);  // truncates: floor
  const double fraction = value - static_cast<double>(whole);
  if (fraction > 0.5) return static_cast<double>(whole + 1);
  if (fraction < 0.5) return static_cast<double>(whole);
  return static_cast<double>(whole % 2 == 0 ? whole : whole + 1);
}

constexpr std::uint16_t kMaxSteps = 65535;

}  // namespace

ToneRequest plan_tone(std::int16_t frequency_hz, float duration_ticks) {
  if (std::signbit(duration_ticks))
    ending::raise_failure("Illegal function call");
  // Widening to double is exact, and so is duration * 22 below.
  const double duration = duration_ticks;
  // Zero and the smallest subnormals (below 2^-133) stop the tone.
  if (duration < 0x1p-133) return {.kind = ToneRequest::Kind::kStop};
  if (!(duration < 0x1p31) || round_half_even(duration) >= 0x1p31) {
    ending::raise_failure("Overflow");  // NaN lands here too
  }
  if (round_half_even(duration) > 65535)
    ending::raise_failure("Illegal function call");

  const double units = std::min(round_half_even(duration * 22), 65535.0);
  if (units == 0) return {.kind = ToneRequest::Kind::kNothing};

  std::uint16_t divisor = kSilenceDivisor;
  if (frequency_hz >= 37) {
    divisor = static_cast<std::uint16_t>(kDivisorDividend / frequency_hz);
  } else if (frequency_hz != 0) {
    ending::raise_failure("Illegal function call");
  }
  const auto whole_units = static_cast<std::uint32_t>(units);
  const std::uint32_t steps = whole_units + whole_units / 2;
  return {.kind = ToneRequest::Kind::kTone,
          .divisor = divisor,
          .steps = static_cast<std::uint16_t>(steps > kMaxSteps ? kMaxSteps
                                                                : steps)};
}

bool ToneQueue::may_join(std::int64_t now_ns) const {
  if (waiting_.size() > 1) return false;
  return !sounding_end_ || tone_steps_left(*sounding_end_ - now_ns) <= 1;
}

std::optional<ToneQueue::Tone> ToneQueue::next(std::int64_t start_ns) {
  if (waiting_.empty()) return std::nullopt;
  const Tone tone = waiting_.front();
  waiting_.pop_front();
  sounding_end_ = start_ns + tone_length_ns(tone.steps);
  return tone;
}

void ToneQueue::clear() {
  waiting_.clear();
  sounding_end_.reset();
}

}  // namespace console
