#include "console/tone.h"

namespace console {

// Silent until a sound device is wired in.
struct TonePlayer::Impl {};

TonePlayer::TonePlayer(int) {}
TonePlayer::~TonePlayer() = default;
void TonePlayer::play_tone(std::int16_t, float) {}
void TonePlayer::stop_tone() {}

}  // namespace console
