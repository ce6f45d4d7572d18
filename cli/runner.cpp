#include "cli/runner.h"

#include "cli/session.h"

namespace kestrin::cli {

int Run(const Request& request) {
  if (request.command == "ports") return RunPorts(request);
  Session session(request);
  if (const auto code = session.start()) return *code;
  if (request.command == "scan") return RunScan(session);
  if (request.command == "info") return RunInfo(session);
  if (request.command == "read") return RunRead(session);
  return RunOneShot(session);
}

}  // namespace kestrin::cli
