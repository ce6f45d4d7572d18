// The crash campaign at full length: `kestrin read --mqtt` killed with SIGKILL
// KILLS times at random moments (broker up, broker down, during a drain) and
// started again each time; see tests/mqtt/crash_campaign.h for the checks.
//
//   mqtt_crash_campaign [KILLS [SEED]]      default 50 kills, a random seed
#include <QCoreApplication>
#include <cstdio>

#include "mqtt/crash_campaign.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int kills = argc > 1 ? atoi(argv[1]) : 50;
  const quint32 seed = argc > 2 ? quint32(strtoul(argv[2], nullptr, 10)) : QRandomGenerator::global()->generate();
  std::printf("seed %u\n", seed);
  const CampaignResult r = RunCrashCampaign(kills, seed, [](const QString& m) {
    std::printf("%s\n", qPrintable(m));
    std::fflush(stdout);
  });
  std::printf("%s\n", qPrintable(r.summary()));
  for (const QString& v : r.violations) std::printf("VIOLATION: %s\n", qPrintable(v));
  std::printf("%s\n", r.violations.isEmpty() ? "every check held" : "FAILED");
  return r.violations.isEmpty() ? 0 : 1;
}
