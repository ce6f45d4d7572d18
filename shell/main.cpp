// kestrin-tools: finds a Kestrin reader on a serial port, reads tags and
// configures the reader.
#include "shell/application.h"

int main(int argc, char** argv) { return kestrin::RunApplication(argc, argv, kestrin::MakeReaderSide); }
