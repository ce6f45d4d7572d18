// The identity of the system's current boot: it changes whenever the machine
// starts again, so a program can tell a restart of its own (its files' unsynced
// writes are still in the system's cache) from one after a power cut or a
// kernel crash (they may be gone).
#pragma once

#include <QByteArray>

namespace kestrin {

// Empty where the system does not tell: callers then assume the worst.
QByteArray BootId();

}  // namespace kestrin
