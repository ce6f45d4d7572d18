// --trace: every exchange and every opening of a port, one line each on
// standard error.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "link/traffic.h"

namespace kestrin::cli {

// One line for a traffic record; times count from startWallMs.
//   +  123 ms COM1 /dev/pts/4 sent 09 41 30 30 42 30 41 0D "\tA00B0A\r" recv 0A ... "\n..." ok 14 ms
std::string TraceLine(const link::TrafficRecord& r, int64_t startWallMs);

class TracePrinter : public link::TrafficObserver {
 public:
  TracePrinter(std::FILE* out, int64_t startWallMs) : out_(out), start_(startWallMs) {}
  void record(const link::TrafficRecord& r) override;

 private:
  std::FILE* out_;
  int64_t start_;
};

}  // namespace kestrin::cli
