// Tries to open a serial device with QtPort from a process of its own.
// Exit status 0: opened (and closed again); 1: refused; 2: usage.
#include <QCoreApplication>
#include <cstdio>

#include "link/qt_port.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: kestrin_open_probe DEVICE SPEC\n");
    return 2;
  }
  kestrin::link::QtPort port;
  kestrin::link::OpenError error;
  if (!port.open(argv[1], argv[2], &error)) {
    std::printf("refused %d %s\n", static_cast<int>(error.kind), error.reason.c_str());
    return 1;
  }
  port.close();
  std::printf("opened\n");
  return 0;
}
