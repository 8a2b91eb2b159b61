/*
 * Decides from a package's platform description whether it may run here. The most specific
 * statement wins: a verdict or version range under this platform's name comes before "others".
 * Ranges are compared with the first three numbers of the kernel's release. A malformed
 * description throws CInvalidParameter, an unreadable release CException.
 */
#include "server/tools/SupportedPlatformsChecker.h"

#include <Poco/Environment.h>
#include <Poco/StringTokenizer.h>
#include <boost/lexical_cast.hpp>

#include "server/tools/OperatingSystem.h"
#include "shared/exception/Exception.h"

namespace tools {
namespace {

using shared::exception::CException;
using shared::exception::CInvalidParameter;
using shared::versioning::CVersion;

// Being noreturn, it can end a function that must return a value, as in isVersionInRange.
[[noreturn]] void throwInvalid(const std::string& detail = "") {
  throw CInvalidParameter("Error reading package.json : supported platforms is invalid" + detail);
}

// Only the two exact words are accepted, so a misspelt verdict throws rather than reading as
// unsupported.
bool saysSupported(const std::string& verdict, const std::string& errorDetail = "") {
  if (verdict != "supported" && verdict != "unsupported")
    throwInvalid(errorDetail);
  return verdict == "supported";
}

}  // namespace

bool CSupportedPlatformsChecker::isSupported(const shared::CDataContainer& supportedPlatforms) {
  if (supportedPlatforms.containsValue("")) {
    // A plain value in place of a node has one legal content, "all".
    if (supportedPlatforms.get<std::string>() != "all")
      throwInvalid();
    return true;
  }

  const auto platform = COperatingSystem::getName();
  if (supportedPlatforms.containsValue(platform))
    return saysSupported(supportedPlatforms.get<std::string>(platform));
  // Not a plain value, so it must be a version description such as {"from": "4.9.0"}, which a
  // 5.10.0 kernel satisfies.
  if (supportedPlatforms.exists(platform))
    return isVersionInRange(supportedPlatforms.get<shared::CDataContainer>(platform));
  if (supportedPlatforms.exists("others")) {
    constexpr auto kBadOthers = R"( : invalid value for "others")";
    if (!supportedPlatforms.containsValue("others"))
      throwInvalid(kBadOthers);
    return saysSupported(supportedPlatforms.get<std::string>("others"), kBadOthers);
  }
  throw CInvalidParameter("Error reading package.json : supported platforms node is not well formed");
}

bool CSupportedPlatformsChecker::isVersionInRange(const shared::CDataContainer& description) {
  // Both bounds are inclusive.
  if (description.exists("from"))
    return getOsVersion() >= CVersion(description.get<std::string>("from"));
  if (description.exists("to"))
    return getOsVersion() <= CVersion(description.get<std::string>("to"));
  throwInvalid(" : invalid version description");
}

CVersion CSupportedPlatformsChecker::getOsVersion() {
  return getOsVersion(Poco::Environment::osVersion());
}

CVersion CSupportedPlatformsChecker::getOsVersion(const std::string& release) {
  // "5.10.0-8-amd64" splits into 5, 10, 0, 8 and amd64, of which the first three make 5.10.0.
  // Whatever follows is dropped, so a suffix doesn't change the rank. "5.10" has too few pieces
  // and throws.
  const Poco::StringTokenizer pieces(release, ".-+");
  if (pieces.count() < 3)
    throw CException("Unable to get OS version");
  const auto number = [&pieces](std::size_t index) {
    int value = 0;
    // Also throws when one of the three isn't a whole number, as the third piece of "6.1-rc2".
    if (!boost::conversion::try_lexical_convert(pieces[index], value))
      throw CException("Unable to parse OS version");
    return value;
  };
  return CVersion(number(0), number(1), number(2));
}

}  // namespace tools
