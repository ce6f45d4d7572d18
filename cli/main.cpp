// kestrin: the reader's operations from the command line.
#include <QCoreApplication>

#include "cli/request.h"
#include "cli/runner.h"

int main(int argc, char** argv) {
  kestrin::cli::Request request;
  // Usage errors end here, before anything is opened.
  if (const auto code = kestrin::cli::ParseCommandLine(argc, argv, &request)) return *code;
  // The clock's pauses and the reading's event servicing need an application.
  QCoreApplication app(argc, argv);
  return kestrin::cli::Run(request);
}
