// The tones: the synthesised samples, and what reaches ALSA's default device
// (captured with ALSA's file plugin over the null device).
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "shell/tone.h"

using namespace kestrin;

namespace {

int SignChanges(const std::vector<int16_t>& s) {
  int n = 0;
  for (size_t i = 1; i < s.size(); ++i)
    if ((s[i - 1] < 0) != (s[i] < 0)) ++n;
  return n;
}

QByteArray Bytes(const std::vector<int16_t>& s) {
  return QByteArray(reinterpret_cast<const char*>(s.data()), static_cast<qsizetype>(s.size() * sizeof(int16_t)));
}

}  // namespace

class ToneTest : public QObject {
  Q_OBJECT
  QTemporaryDir dir_;

  // An ALSA configuration of its own: "default" is the given device.
  void useAlsaConfig(const QByteArray& defaultPcm) {
    const QString conf = dir_.filePath(QStringLiteral("asound-%1.conf").arg(++configs_));
    QFile f(conf);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("pcm.!default " + defaultPcm + "\n");
    f.close();
    qputenv("ALSA_CONFIG_PATH", conf.toLocal8Bit());
  }
  int configs_ = 0;

  // ALSA's "default" device writing raw samples into a pipe that nothing
  // reads before readAll(): until then the device takes at most one pipe
  // buffer (made small here) and then blocks whoever writes to it.
  class Capture {
   public:
    explicit Capture(ToneTest* test) {
      const QByteArray path = QFile::encodeName(test->dir_.filePath(QStringLiteral("capture-%1").arg(++test->configs_)));
      if (mkfifo(path.constData(), 0600) != 0) return;
      // Open for reading without waiting for a writer; the pipe exists from here on.
      fd_ = open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd_ >= 0) fcntl(fd_, F_SETPIPE_SZ, 4096);
      test->useAlsaConfig("{ type file slave { pcm { type null } } file \"" + path + "\" format \"raw\" }");
    }
    ~Capture() {
      if (fd_ >= 0) close(fd_);
    }
    bool ready() const { return fd_ >= 0; }
    // Everything the device is given until it is closed: poll() reports the
    // end only once a writer has come and gone.
    QByteArray readAll() {
      QByteArray got;
      char buf[4096];
      for (;;) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, -1) < 0 && errno != EINTR) return got;
        const ssize_t n = read(fd_, buf, sizeof buf);
        if (n == 0) return got;
        if (n > 0) got.append(buf, n);
        if (n < 0 && errno != EAGAIN && errno != EINTR) return got;
      }
    }

   private:
    int fd_ = -1;
  };

 private slots:
  void samples_data() {
    QTest::addColumn<int>("hz");
    QTest::addColumn<int>("ms");
    QTest::newRow("success 1000 Hz 300 ms") << kToneSuccess.hz << kToneSuccess.ms;
    QTest::newRow("failure 300 Hz 300 ms") << kToneFailure.hz << kToneFailure.ms;
    QTest::newRow("tag 1000 Hz 30 ms") << kToneTag.hz << kToneTag.ms;
  }
  void samples() {
    QFETCH(int, hz);
    QFETCH(int, ms);
    const std::vector<int16_t> s = SynthesizeTone(Tone{hz, ms});
    QCOMPARE(s.size(), size_t(48000) * size_t(ms) / 1000);
    // Two sign changes per period (give or take the one at the silent end).
    const int changes = SignChanges(s);
    QVERIFY2(std::abs(changes - 2 * hz * ms / 1000) <= 1, qPrintable(QString::number(changes)));
    const auto [lo, hi] = std::minmax_element(s.begin(), s.end());
    QVERIFY(*hi > 12000 && *hi <= 16384);
    QVERIFY(*lo < -12000 && *lo >= -16384);
    // Soft ends: no click at the start or the end.
    QVERIFY(std::abs(s.front()) < 200 && std::abs(s.back()) < 200);
  }

  void otherRatesAndNothing() {
    QCOMPARE(SynthesizeTone(Tone{1000, 300}, 8000).size(), size_t{2400});
    QVERIFY(SynthesizeTone(Tone{0, 300}).empty());
    QVERIFY(SynthesizeTone(Tone{1000, 0}).empty());
  }

  // Without a sound device every tone is dropped, silently, and nothing
  // waits for it: the player ends at once. (Its destructor gives a worker
  // stuck in a sound server 2 s before leaving it behind; one that waited
  // for the missing device would use them up.)
  void noDeviceStaysSilent() {
    useAlsaConfig("{ type hw card 97 device 0 }");
    QElapsedTimer t;
    t.start();
    {
      auto player = MakeTonePlayer();
      player->play(kToneSuccess);
      player->play(kToneFailure);
    }
    QVERIFY2(t.elapsed() < 1500, qPrintable(QString::number(t.elapsed())));
  }

  // The tones reach the device in the order given, sample for sample, and
  // play() returns at once: here the device takes nothing until every tone is
  // queued, so a play() that waited for it would never return.
  void tonesReachTheDeviceInOrder() {
    QByteArray expected;
    for (Tone tone : {kToneSuccess, kToneTag, kToneFailure}) expected += Bytes(SynthesizeTone(tone));
    Capture capture(this);
    QVERIFY(capture.ready());
    auto player = MakeTonePlayer();
    player->play(kToneSuccess);
    player->play(kToneTag);
    player->play(kToneFailure);
    QVERIFY(capture.readAll() == expected);
  }
};

QTEST_GUILESS_MAIN(ToneTest)
#include "tone_test.moc"
