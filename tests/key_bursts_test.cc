#include "console/key_bursts.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace {

using console::KeyBursts;
constexpr std::int64_t kBurst = KeyBursts::kBurstMs;

// A paste in pieces, each within the gap of the one before, is one press
// however long it lasts; once a look at the end of the gap has found
// nothing, the next input is a press of its own.
TEST(KeyBurstsTest, PiecesWithinTheGapAreOnePress) {
  KeyBursts bursts;
  EXPECT_EQ(bursts.look_by(), std::nullopt);
  EXPECT_TRUE(bursts.look(true, 1000));
  std::int64_t at = 1000;
  for (int piece = 1; piece < 70; ++piece) {
    at += kBurst - 1;
    EXPECT_FALSE(bursts.look(true, at)) << piece;
  }
  EXPECT_EQ(bursts.last_input(), at);
  ASSERT_EQ(bursts.look_by(), at + kBurst);
  EXPECT_FALSE(bursts.look(false, at + kBurst));
  EXPECT_EQ(bursts.look_by(), std::nullopt);
  EXPECT_TRUE(bursts.look(true, at + kBurst + 1));
}

// Input seen at a look taken inside the gap may belong to the burst, even
// where it is only seen later (a wait that looks once a tick); a look that
// finds nothing before the gap is over keeps it open.
TEST(KeyBurstsTest, ALookInsideTheGapKeepsTheBurstOpen) {
  KeyBursts bursts;
  EXPECT_TRUE(bursts.look(true, 0));
  EXPECT_FALSE(bursts.look(false, kBurst - 5));
  EXPECT_EQ(bursts.look_by(), kBurst);
  EXPECT_FALSE(bursts.look(true, kBurst + 40));
  EXPECT_EQ(bursts.look_by(), kBurst + 40 + kBurst);
}

// Input pending as a wait begins carries a burst on, but begins none: keys
// typed before the program, or before the prompt, leave the next key a
// press of its own, however soon it comes.
TEST(KeyBurstsTest, InputPendingAtTheStartBeginsNoBurst) {
  KeyBursts bursts;
  bursts.look_at_start(true, 500);
  EXPECT_EQ(bursts.look_by(), std::nullopt);
  EXPECT_TRUE(bursts.look(true, 501));

  bursts.look_at_start(true, 510);  // a burst going on: carried on
  EXPECT_EQ(bursts.last_input(), 510);
  EXPECT_FALSE(bursts.look(true, 510 + kBurst - 1));
  bursts.look_at_start(false, 510 + 2 * kBurst);
  EXPECT_TRUE(bursts.look(true, 510 + 2 * kBurst + 1));
}

}  // namespace
