// Tries to open a serial device with QtPort from a process of its own.
// Exit status 0: opened (and closed again); 1: refused; 2: usage.
// With "hold" after the parameter text it says "opened" at once and keeps the port
// until its standard input ends.
#include <QCoreApplication>
#include <cstdio>
#include <string>

#include "link/qt_port.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const bool hold = argc == 4 && std::string(argv[3]) == "hold";
  if (argc != 3 && !hold) {
    std::fprintf(stderr, "usage: kestrin_open_probe DEVICE PARAMETERS [hold]\n");
    return 2;
  }
  kestrin::link::QtPort port;
  if (const kestrin::Result<void> opened = port.open(argv[1], argv[2]); !opened) {
    const kestrin::link::OpenError error = kestrin::link::OpenErrorOf(opened.error());
    std::printf("refused %d %s\n", static_cast<int>(error.kind), error.reason.c_str());
    return 1;
  }
  std::printf("opened\n");
  std::fflush(stdout);
  if (hold) {
    while (std::getchar() != EOF) {
    }
  }
  port.close();
  return 0;
}
