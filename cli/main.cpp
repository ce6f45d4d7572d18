// kestrin: the reader's operations from the command line.
#include <QCoreApplication>

#include "bridge/broker_url.h"
#include "cli/request.h"
#include "cli/runner.h"

int main(int argc, char** argv) {
  kestrin::cli::Request request;
  // Usage errors end here, before anything is opened.
  if (const auto code = kestrin::cli::ParseCommandLine(argc, argv, &request)) return *code;
  // A password in an --mqtt URL leaves the process list (the request holds it).
  for (int i = 1; i < argc; ++i) kestrin::mqtt::HideUrlPassword(argv[i]);
  // The clock's pauses and the reading's event servicing need an application.
  QCoreApplication app(argc, argv);
  return kestrin::cli::Run(request);
}
