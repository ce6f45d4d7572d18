/*
 * Dispatches one request by its command. Ports, site, scan --all and --via run without a session;
 * every other command first builds a Session and stops with its exit code when start() fails.
 */
#include "cli/runner.h"

#include <cstdio>

#include "cli/scan_all_command.h"
#include "cli/session.h"

namespace kestrin::cli {

int Run(const Request& request) {
  if (request.command == "ports") return RunPorts(request);
  if (request.command == "site")
    return site::Run(request.site, [](const QString& line) { std::fprintf(stderr, "%s\n", qPrintable(line)); });
  if (request.command == "scan" && request.all) return RunScanAll(request);
  // --via is checked before the Session exists, so no settings file or serial line is opened for
  // it.
  if (request.via) return RunVia(request);
  Session session(request);
  if (const auto code = session.start()) return *code;
  if (request.command == "scan") return RunScan(session);
  if (request.command == "info") return RunInfo(session);
  if (request.command == "read") return RunRead(session);
  return RunOneShot(session);
}

}  // namespace kestrin::cli
