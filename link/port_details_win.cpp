#include <string>

namespace kestrin::link {

// Windows has no /dev/serial/by-id.
std::string ByIdName(const std::string&) { return {}; }

}  // namespace kestrin::link
