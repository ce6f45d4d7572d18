// The three tones of the status display, synthesised and played without
// holding up the window.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/view.h"

namespace kestrin {

inline constexpr int kToneSampleRate = 48000;

// The samples of a tone: signed 16-bit mono at `sampleRate`, a sine of the
// tone's frequency for exactly its duration, with 2 ms ramps at both ends so
// that the speaker does not click.
std::vector<int16_t> SynthesizeTone(Tone tone, int sampleRate = kToneSampleRate);

class TonePlayer {
 public:
  virtual ~TonePlayer() = default;
  // Queues the tone and returns at once; tones sound one after another in the
  // order given. Without a sound device nothing sounds and nothing is reported.
  virtual void play(Tone tone) = 0;
};

// The player of this build: ALSA's "default" device where the build has ALSA,
// otherwise a silent one.
std::unique_ptr<TonePlayer> MakeTonePlayer();

}  // namespace kestrin
