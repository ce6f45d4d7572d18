// The tone player over ALSA's "default" device. A worker thread plays the
// queued tones in order; the device is opened when a tone arrives and closed
// again once the queue has run dry. Where the device cannot be opened the tone
// is dropped silently and the next tone tries again.
#include <alsa/asoundlib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "shell/tone.h"

namespace kestrin {
namespace {

// ALSA prints its errors to stderr unless told otherwise.
void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

// What the window's thread and the worker share. The worker holds it too, so
// that a worker stuck in a sound server at exit can be left behind safely.
struct Queue {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Tone> tones;
  bool stop = false;
  bool done = false;
};

snd_pcm_t* OpenDevice() {
  snd_pcm_t* pcm = nullptr;
  if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, 0) < 0) return nullptr;
  // Up to 100 ms of latency, small beside the shortest tone's 30 ms plus the
  // time a tone waits anyway behind the one before it.
  if (snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 1, kToneSampleRate, 1,
                         100000) < 0) {
    snd_pcm_close(pcm);
    return nullptr;
  }
  return pcm;
}

void WriteSamples(snd_pcm_t* pcm, const std::vector<int16_t>& samples) {
  const int16_t* data = samples.data();
  auto left = static_cast<snd_pcm_uframes_t>(samples.size());
  int stalls = 0;
  while (left > 0) {
    snd_pcm_sframes_t n = snd_pcm_writei(pcm, data, left);
    if (n < 0) n = snd_pcm_recover(pcm, static_cast<int>(n), 1);
    if (n < 0) return;
    if (n == 0 && ++stalls > 100) return;
    data += n;
    left -= static_cast<snd_pcm_uframes_t>(n);
  }
}

void Play(const std::shared_ptr<Queue>& q) {
  snd_pcm_t* pcm = nullptr;
  std::unique_lock lock(q->mutex);
  for (;;) {
    if (q->tones.empty() && pcm && !q->stop) {
      // Idle: let the last tone finish, then give the device back.
      lock.unlock();
      snd_pcm_drain(pcm);
      snd_pcm_close(pcm);
      pcm = nullptr;
      lock.lock();
      continue;
    }
    q->wake.wait(lock, [&] { return q->stop || !q->tones.empty(); });
    if (q->stop) break;
    const Tone tone = q->tones.front();
    q->tones.pop_front();
    lock.unlock();
    if (!pcm) pcm = OpenDevice();
    if (pcm) WriteSamples(pcm, SynthesizeTone(tone));
    lock.lock();
  }
  lock.unlock();
  if (pcm) {
    snd_pcm_drop(pcm);
    snd_pcm_close(pcm);
  }
  lock.lock();
  q->done = true;
  q->wake.notify_all();
}

class AlsaTonePlayer : public TonePlayer {
 public:
  AlsaTonePlayer() : queue_(std::make_shared<Queue>()) {
    snd_lib_error_set_handler(&QuietAlsa);
    worker_ = std::thread(Play, queue_);
  }

  ~AlsaTonePlayer() override {
    std::unique_lock lock(queue_->mutex);
    queue_->stop = true;
    queue_->tones.clear();
    queue_->wake.notify_all();
    // A tone being written ends within its own length; a sound server that
    // hangs must not keep the program from ending.
    const bool finished = queue_->wake.wait_for(lock, std::chrono::seconds(2), [&] { return queue_->done; });
    lock.unlock();
    if (finished)
      worker_.join();
    else
      worker_.detach();
  }

  void play(Tone tone) override {
    {
      std::lock_guard lock(queue_->mutex);
      queue_->tones.push_back(tone);
    }
    queue_->wake.notify_all();
  }

 private:
  std::shared_ptr<Queue> queue_;
  std::thread worker_;
};

}  // namespace

std::unique_ptr<TonePlayer> MakeTonePlayer() { return std::make_unique<AlsaTonePlayer>(); }

}  // namespace kestrin
