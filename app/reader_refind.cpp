#include "app/reader_refind.h"

#include "link/link.h"
#include "link/port_map.h"

namespace kestrin::app {

Refind FindReaderAgain(reader::OpContext& c, const ServiceDevice& device, int configuredIndex) {
  Refind out;
  if (c.link.portOpen()) {
    out.sweep.state = reader::PortSweep::NotOpened;
    out.sweep.openError = {link::OpenError::InUse, device.path, "the port is held open"};
    return out;
  }
  // A link of its own over the same port, whose map gives the device alone.
  link::FixedPortMap map({{device.port, device.path}});
  link::Link line(c.link.port(), map, c.link.clock(), c.link.hook());
  line.setTrafficObserver(c.link.trafficObserver());
  reader::OpContext sweep{line, c.state, c.settings, c.events, c.tags};
  out.sweep = reader::SweepPort(sweep, device.port, reader::SweepOrder(configuredIndex, false));
  return out;
}

}  // namespace kestrin::app
