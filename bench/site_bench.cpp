// The site console's figures (a benchmark, not a test): run by hand.
//   site_bench [--bridges N] [--tags N] [--seconds S] [--visits N]
// 1. History: visits taken through the console's message path per second
//    (dedup, insert, complete), then a query by tag and by reader and time
//    over N visits (default 1,000,000).
// 2. A real kestrin site against a real mosquitto: 100 simulated bridges
//    (MQTT clients publishing arrives and leaves as the bridges do) move
//    1,000 tags; the time from each event's publication to its arrival on
//    a Server-Sent Events client, p50 and p99. Then the console's memory
//    with 10,000 tags present and its CPU over 10 s of quiet.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <httplib.h>
#include <mosquitto.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <unistd.h>

#include "mqtt/broker.h"
#include "site/console.h"
#include "text/text.h"

using namespace kestrin;

namespace {

// One event as compact JSON: the time as UTC text, "first" 500 ms before it and three reads. A
// leave also gets "last" 100 ms before its time, so for ms = 10,000 first is 9,500 and last is
// 9,900.
QByteArray Event(const QString& kind, const QString& reader, const QString& tag, qint64 ms, qint64 seq) {
  QJsonObject o{{"event", kind}, {"time", QString::fromStdString(IsoUtc(ms))}, {"tag", tag},
                {"first", QString::fromStdString(IsoUtc(ms - 500))}, {"reads", 3}, {"reader", reader},
                {"queue", "bench"}, {"seq", seq}};
  if (kind == "leave") o.insert("last", QString::fromStdString(IsoUtc(ms - 100)));
  return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// Tag(255) is "000000FF": eight upper-case hexadecimal digits, the form ParseTagNames accepts as a
// tag ID. Reader(7) is "KT000007".
QString Tag(int i) { return QStringLiteral("%1").arg(i, 8, 16, QChar('0')).toUpper(); }
QString Reader(int i) { return QStringLiteral("KT%1").arg(i, 6, 10, QChar('0')); }

// Times the console's message path for up to 100,000 visits, then writes the remaining visits
// straight into the store and times four queries over them. A true result from History::Open ends
// this part with nothing printed.
void History(int visits) {
  QTemporaryDir dir;
  std::unique_ptr<site::History> h;
  if (site::History::Open(dir.path().toStdString(), "history.db", &h)) return;
  // Kept before the store moves into the console, for the direct writes below; the console owns
  // the store until the function ends.
  site::History* history = h.get();
  site::ConsoleOptions o;
  o.broker.prefix = "b";
  site::Console console(o, std::move(h), [](const QString&) {});
  // Each visit is an arrive and a leave, so 100,000 visits make 200,000 messages.
  const int taken = std::min(visits, 100000);
  QElapsedTimer t;
  t.start();
  // Visit i starts i seconds after base, at reader i mod 100 with tag i mod 1,000, and leaves 900
  // ms later; its two messages carry sequence numbers 2i and 2i+1.
  const qint64 base = 1'800'000'000'000LL;
  for (int i = 0; i < taken; ++i) {
    const QString reader = Reader(i % 100), tag = Tag(i % 1000);
    console.messageLocked("b/" + reader.toUtf8() + "/events", Event("arrive", reader, tag, base + i * 1000LL, 2 * i), false);
    console.messageLocked("b/" + reader.toUtf8() + "/events", Event("leave", reader, tag, base + i * 1000LL + 900, 2 * i + 1),
                          false);
    if (i % 50 == 49) console.turnLocked();  // a turn of the network loop, and its commit: every 100 messages
  }
  console.turnLocked();
  const double s = t.elapsed() / 1000.0;
  std::printf("history: %d visits (%d messages) through the message path in %.1f s: %.0f visits/s, %.0f messages/s\n",
              taken, 2 * taken, s, taken / s, 2 * taken / s);
  // The rest of the million as rows straight in, to query over.
  for (int i = taken; i < visits; ++i) {
    if (i % 100000 == 0) std::fflush(stdout);
    site::VisitRow v{Tag(i % 1000), Reader(i % 100), base + i * 1000LL, base + i * 1000LL - 500, base + i * 1000LL + 900,
                     base + i * 1000LL + 800, 3};
    history->leave(v);
    // Commits at each multiple of 10,000 rows and once more after the loop, so rows reach the
    // store in batches.
    if (i % 10000 == 0) history->commit();
  }
  history->commit();
  std::printf("history: %lld visits, %.1f MB\n", history->count(), history->bytes() / 1e6);
  struct Q {
    const char* what;
    site::VisitFilter f;
  };
  // A tag recurs every 1,000 s, so one tag in one day finds about 86 visits and one hour about
  // 3,600, both under the 10,000 given with them. The windows begin 400,000 s after base, within
  // the default million visits.
  const Q queries[] = {
      {"latest 100 of one tag", {Tag(7), {}, {}, {}, 100}},
      {"latest 500 of one reader", {{}, Reader(7), {}, {}, 500}},
      {"one tag in one day", {Tag(7), {}, base + 400'000'000LL, base + 400'000'000LL + 86'400'000LL, 10000}},
      {"everything in one hour", {{}, {}, base + 400'000'000LL, base + 400'000'000LL + 3'600'000LL, 10000}},
  };
  for (const Q& q : queries) {
    t.restart();
    const size_t n = console.visits(q.f).size();
    std::printf("query %-26s %5zu visits in %.2f ms\n", q.what, n, t.nsecsElapsed() / 1e6);
  }
}

// Resident memory in kB from the VmRSS line of Linux's /proc status file; -1 when the file cannot
// be read or has no such line.
long RssKb(qint64 pid) {
  QFile f(QStringLiteral("/proc/%1/status").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').front().toLong();
  return -1;
}

// Splits after the last ')' because the process name can hold spaces. Index 0 is then the state
// field, so indexes 11 and 12 are user and system time in clock ticks, which are turned into
// seconds here.
double CpuSeconds(qint64 pid) {
  QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return -1;
  const QList<QByteArray> fields = f.readAll().split(')').back().trimmed().split(' ');
  return (fields.value(11).toDouble() + fields.value(12).toDouble()) / sysconf(_SC_CLK_TCK);
}

struct Live {
  std::mutex mu;
  std::map<QString, qint64> sent;  // tag@reader -> publication (steady ns)
  std::vector<double> latencyMs;
  std::atomic<long> received{0};
};

qint64 SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void Latency(int bridges, int tags, int seconds) {
  Broker broker;
  if (!broker.start()) return (void)std::puts("cannot start mosquitto");
  QTemporaryDir state;
  // A port taken from the process ID, from 20,000 to 39,999.
  const int port = 20000 + static_cast<int>(getpid() % 20000);
  QProcess site;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("XDG_STATE_HOME", state.path());
  site.setProcessEnvironment(env);
  site.start(KESTRIN_BIN_DIR "/kestrin", {"site", "--mqtt", broker.url("b"), "--http", QStringLiteral("127.0.0.1:%1").arg(port)});
  site.setReadChannel(QProcess::StandardError);
  // The site's first output on stderr is taken as its start; with none within 10 s the latency
  // part ends.
  if (!site.waitForReadyRead(10000)) return (void)std::puts("kestrin site did not start");
  Live live;
  std::atomic<bool> stop{false};
  std::thread sse([&] {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(60, 0);
    std::string buffer;
    // Chunks collect in buffer, and each blank line ends one event. Only arrives are timed,
    // matched by tag@reader. Returning false once stop is set ends the request at the next chunk.
    client.Get("/api/events", [&](const char* data, size_t n) {
      buffer.append(data, n);
      for (size_t end; (end = buffer.find("\n\n")) != std::string::npos; buffer.erase(0, end + 2)) {
        const std::string block = buffer.substr(0, end);
        if (block.rfind("event: arrive", 0) != 0) continue;
        const qint64 now = SteadyNs();
        const QJsonObject v = QJsonDocument::fromJson(QByteArray::fromStdString(block.substr(block.find("data: ") + 6))).object();
        std::lock_guard lock(live.mu);
        // A later move of the same tag to the same reader overwrites its entry, so an arrive is
        // timed from the latest publication for its pair.
        auto it = live.sent.find(v["tag"].toString() + '@' + v["reader"].toString());
        if (it != live.sent.end()) live.latencyMs.push_back((now - it->second) / 1e6);
        ++live.received;
      }
      return !stop;
    });
  });
  mosquitto_lib_init();
  std::vector<mosquitto*> clients;
  for (int i = 0; i < bridges; ++i) {
    mosquitto* m = mosquitto_new(("bench-bridge-" + std::to_string(i)).c_str(), true, nullptr);
    mosquitto_connect(m, "127.0.0.1", broker.port(), 30);
    mosquitto_loop_start(m);
    clients.push_back(m);
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));  // the bench's own start, not a synchronisation in a test
  // Each tag moves to a random reader about every 5 s: an arrive there, a leave where it was.
  std::mt19937 rng(1);
  std::vector<int> at(tags, -1);
  qint64 seq = 0;
  // With 1,000 tags this makes 200 moves a second, so each tag moves about every 5 s on average.
  const double perSecond = tags / 5.0;
  QElapsedTimer t;
  t.start();
  long published = 0;
  while (t.elapsed() < seconds * 1000) {
    const int tag = static_cast<int>(rng() % tags);
    const int to = static_cast<int>(rng() % bridges);
    const qint64 wall = WallMsNow();
    if (at[tag] >= 0) {
      const QByteArray leave = Event("leave", Reader(at[tag]), Tag(tag), wall, ++seq);
      mosquitto_publish(clients[at[tag]], nullptr, ("b/" + Reader(at[tag]) + "/events").toUtf8().constData(),
                        static_cast<int>(leave.size()), leave.constData(), 1, false);
    }
    const QByteArray arrive = Event("arrive", Reader(to), Tag(tag), wall, ++seq);
    {
      std::lock_guard lock(live.mu);
      // Recorded before the publish, under the lock the SSE thread also takes, so even a fast
      // arrive finds its entry.
      live.sent[Tag(tag) + '@' + Reader(to)] = SteadyNs();
    }
    mosquitto_publish(clients[to], nullptr, ("b/" + Reader(to) + "/events").toUtf8().constData(),
                      static_cast<int>(arrive.size()), arrive.constData(), 1, false);
    at[tag] = to;
    ++published;
    // Move n is due at n × 1,000 / perSecond ms, so at 200 a second the 400th is due at 2,000 ms.
    // The loop sleeps only when ahead, so a loop behind schedule publishes without pause until it
    // catches up.
    const qint64 due = static_cast<qint64>(published * 1000 / perSecond);
    if (due > t.elapsed()) std::this_thread::sleep_for(std::chrono::milliseconds(due - t.elapsed()));
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));
  {
    std::lock_guard lock(live.mu);
    // A sorted copy: with 4,000 latencies, p50 is l[2,000] and p99 is l[3,960].
    std::vector<double> l = live.latencyMs;
    std::sort(l.begin(), l.end());
    if (!l.empty())
      std::printf("live: %d bridges, %d tags, %ld arrives published in %d s, %zu received: p50 %.1f ms, p99 %.1f ms, max %.1f ms\n",
                  bridges, tags, published, seconds, l.size(), l[l.size() / 2], l[l.size() * 99 / 100], l.back());
  }
  std::printf("console memory with %d tags: %ld KB\n", tags, RssKb(site.processId()));
  // 10,000 tags present.
  for (int i = 0; i < 10000; ++i) {
    // Tag numbers from 100,000 up stay clear of the moving tags 0 to tags-1 while tags is at most
    // 100,000; readers are taken in turn, with no pacing.
    const QByteArray arrive = Event("arrive", Reader(i % bridges), Tag(100000 + i), WallMsNow(), ++seq);
    mosquitto_publish(clients[i % bridges], nullptr, ("b/" + Reader(i % bridges) + "/events").toUtf8().constData(),
                      static_cast<int>(arrive.size()), arrive.constData(), 1, false);
  }
  std::this_thread::sleep_for(std::chrono::seconds(5));
  std::printf("console memory with 10,000 more tags present: %ld KB\n", RssKb(site.processId()));
  const double cpu0 = CpuSeconds(site.processId());
  std::this_thread::sleep_for(std::chrono::seconds(10));
  // CPU seconds over 10 s, times 100 for percent and divided by 10 s: 0.05 s gives 0.5 %.
  std::printf("console CPU when idle: %.2f %% of one core over 10 s\n", (CpuSeconds(site.processId()) - cpu0) * 10);
  stop = true;
  for (mosquitto* m : clients) {
    mosquitto_disconnect(m);
    mosquitto_loop_stop(m, true);
    mosquitto_destroy(m);
  }
  ::kill(static_cast<pid_t>(site.processId()), SIGTERM);
  site.waitForFinished(10000);
  sse.join();
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  int bridges = 100, tags = 1000, seconds = 20, visits = 1000000;
  // Options are taken in pairs: an unknown flag and its value are skipped, a lone last argument is
  // ignored, and atoi turns a non-number into 0.
  for (int i = 1; i + 1 < argc; i += 2) {
    const QByteArray a = argv[i];
    const int v = atoi(argv[i + 1]);
    if (a == "--bridges") bridges = v;
    else if (a == "--tags") tags = v;
    else if (a == "--seconds") seconds = v;
    else if (a == "--visits") visits = v;
  }
  History(visits);
  Latency(bridges, tags, seconds);
  return 0;
}
