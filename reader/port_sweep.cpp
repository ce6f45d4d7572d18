/*
 * Builds the order of serial settings to try on one port, and sweeps that port through them with
 * TryProbe, keeping the reader ID and serial number from the probe's reply. It then asks the
 * reader that answered for its version with RequestVersion. The result's state records how far the
 * port came, and the shared state is never written.
 */
#include "reader/port_sweep.h"

#include "link/frame.h"
#include "link/protocol.h"
#include "reader/scan_steps.h"

namespace kestrin::reader {

std::vector<int> SweepOrder(int first, bool only) {
  const int count = static_cast<int>(BaudSpecs.size());
  const bool known = first >= 0 && first < count;
  // With `only` set, a `first` outside the list gives no settings at all, so SweepPort returns
  // NoReader without opening the port.
  if (only) return known ? std::vector<int>{first} : std::vector<int>{};
  std::vector<int> order;
  if (known) order.push_back(first);
  // For example, first 3 gives 3, 0, 1, 2, 4 … 11, and first -1 gives 0 … 11.
  for (int i = 0; i < count; ++i)
    if (i != first) order.push_back(i);
  return order;
}

PortSweep SweepPort(OpContext& c, int port, const std::vector<int>& indexes) {
  PortSweep out;
  for (int index : indexes) {
    const std::string& spec = BaudSpecs[static_cast<size_t>(index)];
    const Result<ProbeAt> at = TryProbe(c, port, index, spec, kSweepTries, [&] {
      out.index = index;
      const std::string& info = c.link.ReplyText;
      out.id = link::Field(info, link::kReaderIdField);
      out.serial = link::Field(info, link::kSerialField);
    });
    if (!at) {
      out.state = PortSweep::NotOpened;
      out.openError = link::OpenErrorOf(at.error());
      return out;
    }
    if (*at == ProbeAt::Answered) break;
  }
  // The index stays -1 when no setting answered. NoVersion is set before the request, so a silent
  // reader and a port that does not open again both leave it.
  if (out.index < 0) return out;

  out.state = PortSweep::NoVersion;
  const std::string& spec = BaudSpecs[static_cast<size_t>(out.index)];
  const Result<VersionAt> at = RequestVersion(c, port, spec, [&](const std::string& version) { out.version = version; });
  if (at.value_or(VersionAt::Silent) == VersionAt::Answered) out.state = PortSweep::Found;
  return out;
}

}  // namespace kestrin::reader
