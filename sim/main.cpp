// kestrin-sim: a simulated Kestrin reader on a pseudo-terminal (see --help).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sim/faults.h"
#include "sim/options.h"
#include "sim/pty_server.h"

int main(int argc, char** argv) {
  using namespace kestrin::sim;
  const std::vector<std::string> args(argv + 1, argv + argc);
  const kestrin::Result<SimOptions> parsed = ParseOptions(args);
  if (!parsed) {
    std::fprintf(stderr, "kestrin-sim: %s\nTry 'kestrin-sim --help'.\n", parsed.error().message.c_str());
    return 2;
  }
  const SimOptions& options = *parsed;
  if (options.help) {
    // A help that did not reach its reader (a full disk, a closed pipe) is a
    // failure a script must see.
    errno = 0;
    std::fputs(kUsage, stdout);
    std::fputs(kSceneHelp, stdout);
    std::fputs(kFaultHelp, stdout);
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
    std::fprintf(stderr, "kestrin-sim: standard output: %s\n", errno ? std::strerror(errno) : "write failed");
    return 1;
  }
  std::FILE* log = stderr;
  if (!options.log.empty()) {
    log = std::fopen(options.log.c_str(), "w");
    if (!log) {
      std::perror(("kestrin-sim: " + options.log).c_str());
      return 1;
    }
  }
  int status = 1;
  {
    PtyServer server(options, log);
    if (const kestrin::Result<void> ready = server.setUp(); !ready) {
      std::fprintf(stderr, "kestrin-sim: %s\n", ready.error().message.c_str());
    } else {
      std::printf("%s\n", server.devicePath().c_str());
      std::fflush(stdout);
      status = server.run();
    }
  }
  if (log != stderr) std::fclose(log);
  return status;
}
