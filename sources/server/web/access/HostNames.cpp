/*
 * Builds the set of the house's names once, then looks up the name from a Host header in it. The
 * listed names and the header both pass through authorityOf(), which splits off a port, and
 * canonical(), so that they meet in one form. IP addresses are recognised by their form and never
 * stored.
 */
#include "server/web/access/HostNames.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

#include "server/web/access/SameOrigin.h"
#include "shared/Text.h"

namespace web::access {
namespace {

std::string canonical(std::string_view name) {
  // Takes off one dot at most: "nas.lan." becomes "nas.lan", but "nas.lan.." keeps one.
  if (shared::endsWith(name, "."))
    name.remove_suffix(1);
  std::string lowered(name);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char letter) { return static_cast<char>(std::tolower(letter)); });
  return lowered;
}

// Only the forms that a browser writes into a Host header: it turns 0x7f.1 and the like into four decimal numbers.
bool isAddress(std::string_view name) {
  unsigned char address[16];
  // authorityOf() leaves the brackets on, while inet_pton() reads the bare address: "[::1]" is
  // tried as "::1".
  if (shared::startsWith(name, "[") && shared::endsWith(name, "]"))
    return inet_pton(AF_INET6, std::string(name.substr(1, name.size() - 2)).c_str(), address) == 1;
  return inet_pton(AF_INET, std::string(name).c_str(), address) == 1;
}

}  // namespace

CHostNames::CHostNames(std::string_view machineName, std::string_view otherNames) {
  m_names.insert("localhost");
  if (const auto machine = canonical(machineName); !machine.empty()) {
    m_names.insert(machine);
    m_names.insert(shared::endsWith(machine, ".local") ? machine.substr(0, machine.size() - 6) : machine + ".local");
  }

  constexpr std::string_view kSeparators = ", \t";
  for (auto start = otherNames.find_first_not_of(kSeparators); start != std::string_view::npos;) {
    const auto end = std::min(otherNames.find_first_of(kSeparators, start), otherNames.size());
    if (const auto authority = authorityOf(otherNames.substr(start, end - start)))
      m_names.insert(canonical(authority->name));
    start = otherNames.find_first_not_of(kSeparators, end);
  }
}

bool CHostNames::admits(std::string_view host) const {
  const auto authority = authorityOf(host);
  if (!authority)
    return false;
  return isAddress(authority->name) || m_names.count(canonical(authority->name)) != 0;
}

}  // namespace web::access
