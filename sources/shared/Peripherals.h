#pragma once

#include <map>
#include <string>

#include <boost/shared_ptr.hpp>

namespace shared {

class CPeripherals {
public:
  /// "/dev/ttyS0" to "ttyS0".
  using SerialPorts = std::map<std::string, std::string>;

  /// The terminals that have hardware behind them.
  static boost::shared_ptr<SerialPorts> getSerialPorts(const std::string& terminalsFolder = "/sys/class/tty");
};

}  // namespace shared
