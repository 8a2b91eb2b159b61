#pragma once

#include <set>
#include <string>
#include <string_view>

namespace web::access {

/// The names by which the house's own pages are reached. A page of any other name may be one whose name an attacker's
/// DNS server has pointed at the house (DNS rebinding): the browser then takes the house for that page's own site.
/// Fixed once made; any thread may ask.
class CHostNames {
public:
  /// Besides any IP address and "localhost": the machine's name, with and without ".local", and the other names, which
  /// are separated by commas or blanks. Names compare without case, and without a final dot.
  CHostNames(std::string_view machineName, std::string_view otherNames);

  /// Whether the value of a Host header, with or without its port, names the house.
  bool admits(std::string_view host) const;

private:
  std::set<std::string, std::less<>> m_names;  // in lower case
};

}  // namespace web::access
