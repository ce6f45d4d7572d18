// The tone player of a build without ALSA: silent.
#include "shell/tone.h"

namespace kestrin {
namespace {

class SilentTonePlayer : public TonePlayer {
 public:
  void play(Tone) override {}
};

}  // namespace

std::unique_ptr<TonePlayer> MakeTonePlayer() { return std::make_unique<SilentTonePlayer>(); }

}  // namespace kestrin
