// A bridge without a reader for the last-will test: publishes the status and a
// read every 10 ms to the broker of argv[1] as reader argv[2], prints
// "connected" once the broker accepted it, and runs until it is killed.
#include <QCoreApplication>
#include <QTimer>
#include <cstdio>

#include "bridge/publisher.h"

using namespace kestrin::mqtt;

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 3) return 2;
  const auto url = ParseBrokerUrl(QString::fromLocal8Bit(argv[1]));
  if (!url) return 2;
  PublisherOptions options;
  options.broker = *url;
  options.reader = QString::fromLocal8Bit(argv[2]);
  Publisher publisher(options);
  QObject::connect(&publisher, &Publisher::connected, [] {
    std::puts("connected");
    std::fflush(stdout);
  });
  publisher.setStatus({{"state", "online"}});
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { publisher.publishRead(R"({"tag":"T1"})"); });
  timer.start(10);
  publisher.start();
  return app.exec();
}
