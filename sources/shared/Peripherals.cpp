/*
 * Lists serial ports by scanning a folder of terminals; when there is no such folder, the map is
 * empty, not null.
 */
#include "shared/Peripherals.h"

#include <boost/filesystem/directory.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/smart_ptr/make_shared_object.hpp>

namespace shared {

boost::shared_ptr<CPeripherals::SerialPorts> CPeripherals::getSerialPorts(const std::string& terminalsFolder) {
  auto ports = boost::make_shared<SerialPorts>();
  if (!boost::filesystem::is_directory(terminalsFolder))
    return ports;

  for (const auto& terminal : boost::filesystem::directory_iterator(terminalsFolder)) {
    // In sysfs, "device" links an entry to its hardware; purely virtual terminals lack it.
    if (exists(terminal.path() / "device")) {
      const auto name = terminal.path().filename().string();
      ports->emplace("/dev/" + name, name);
    }
  }
  return ports;
}

}  // namespace shared
