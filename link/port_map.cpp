/*
 * Turns port numbers into device paths. all() asks the settings source at each call and falls back
 * to the devices present, and device(n) looks one number up in that map. OrderDevices gives the
 * default numbering its order: ttyUSB, then ttyACM, then the rest, each group by prefix and then
 * by trailing number.
 */
#include "link/port_map.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace kestrin::link {

SystemPortMap::SystemPortMap(PortsSource ports, DeviceLister devices)
    : ports_(std::move(ports)), devices_(devices ? std::move(devices) : DeviceLister(PresentDevices)) {}

Result<std::map<int, std::string>> SystemPortMap::all() {
  // A missing source counts as no [Ports] group; a settings error is returned first, so no port
  // maps.
  const PortsGroup group = ports_ ? ports_() : PortsGroup{};
  if (!group.error.empty()) return Error(Error::Kind::Malformed, group.error);
  if (group.present) return group.ports;
  return DefaultPorts(devices_);
}

Result<std::string> SystemPortMap::device(int n) {
  if (n < 1) return Error(Error::Kind::NotFound, "");
  const Result<std::map<int, std::string>> ports = all();
  // A settings failure becomes NotFound carrying its reason, the one kind callers see for any
  // unmapped number.
  if (!ports) return Error(Error::Kind::NotFound, ports.error().message);
  auto it = ports->find(n);
  if (it == ports->end()) return Error(Error::Kind::NotFound, "");
  return it->second;
}

namespace {

int Group(const std::string& path) {
  const std::string name = std::filesystem::path(path).filename().string();
  if (name.rfind("ttyUSB", 0) == 0) return 0;
  if (name.rfind("ttyACM", 0) == 0) return 1;
  return 2;
}

// Splits "ttyUSB12" into ("ttyUSB", 12) for natural ordering.
std::pair<std::string, long> NaturalKey(const std::string& path) {
  size_t end = path.size();
  size_t start = end;
  while (start > 0 && std::isdigit(static_cast<unsigned char>(path[start - 1]))) --start;
  long number = -1;
  // At most nine digits are read, so stol cannot overflow, and a longer run keeps -1. For example,
  // "ttyUSB12" gives ("ttyUSB", 12), so ttyUSB2 sorts before it.
  if (start < end && end - start < 10) number = std::stol(path.substr(start));
  return {path.substr(0, start), number};
}

}  // namespace

std::vector<std::string> OrderDevices(std::vector<std::string> paths) {
  std::sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) {
    const int ga = Group(a), gb = Group(b);
    if (ga != gb) return ga < gb;
    return NaturalKey(a) < NaturalKey(b);
  });
  // Equal paths compare equivalent and so sit side by side after the sort, which is what unique
  // needs.
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  return paths;
}


}  // namespace kestrin::link
