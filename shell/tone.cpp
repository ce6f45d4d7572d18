#include "shell/tone.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kestrin {

std::vector<int16_t> SynthesizeTone(Tone tone, int sampleRate) {
  if (tone.hz <= 0 || tone.ms <= 0 || sampleRate <= 0) return {};
  const auto count = static_cast<size_t>(static_cast<long long>(sampleRate) * tone.ms / 1000);
  const size_t ramp = std::min<size_t>(static_cast<size_t>(sampleRate) / 500, count / 2);
  constexpr double kAmplitude = 0.5 * 32767.0;
  std::vector<int16_t> samples(count);
  for (size_t i = 0; i < count; ++i) {
    double gain = 1.0;
    if (ramp > 0 && i < ramp) gain = static_cast<double>(i) / static_cast<double>(ramp);
    if (ramp > 0 && count - 1 - i < ramp) gain = static_cast<double>(count - 1 - i) / static_cast<double>(ramp);
    // Phase offset of half a sample: no sample falls on a zero crossing, so
    // every period has exactly two sign changes.
    const double t = (static_cast<double>(i) + 0.5) / sampleRate;
    samples[i] = static_cast<int16_t>(std::lround(kAmplitude * gain * std::sin(2.0 * std::numbers::pi * tone.hz * t)));
  }
  return samples;
}

}  // namespace kestrin
