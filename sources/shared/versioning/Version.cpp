/*
 * Parses, compares and prints semantic versions. The text constructor cuts first the build and
 * then the pre-release off a view of the text, checks the fields of each part and only then
 * converts the numbers, so a malformed text never yields a version. toString puts the same parts
 * together again, and the container forms carry that text under one key.
 */
#include "shared/versioning/Version.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>
#include <tuple>
#include <vector>

#include <Poco/Exception.h>

#include "shared/DataContainer.h"
#include "shared/Text.h"
#include "shared/exception/Exception.h"

namespace shared::versioning {
namespace {

/// Removes from the text its first `separator` and what follows, and gives the latter.
std::optional<std::string_view> cutOff(std::string_view& text, char separator) {
  const auto position = text.find(separator);
  if (position == std::string_view::npos)
    return std::nullopt;
  const auto tail = text.substr(position + 1);
  text = text.substr(0, position);
  return tail;
}

// The tail is cut from the field just stored, which thereby shrinks to the part before its dot.
// "1..2" gives "1", "" and "2", and an empty text gives one empty field, which the checks then
// refuse.
std::vector<std::string_view> splitAtDots(std::string_view text) {
  std::vector<std::string_view> fields;
  for (std::optional rest = text; rest;) {
    fields.push_back(*rest);
    rest = cutOff(fields.back(), '.');
  }
  return fields;
}

bool consistsOf(std::string_view text, std::string_view characters) {
  return !text.empty() && text.find_first_not_of(characters) == std::string_view::npos;
}

bool isDigits(std::string_view text) {
  return consistsOf(text, "0123456789");
}

// Refuses leading zeros: "0" and "10" pass, "01" does not.
bool isNumber(std::string_view text) {
  return isDigits(text) && (text.size() == 1 || text.front() != '0');
}

bool isBuildIdentifier(std::string_view text) {
  return consistsOf(text, "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-");
}

// An identifier of digits alone obeys the rule for numbers, so "01" is refused while "01a" passes.
bool isPrereleaseIdentifier(std::string_view text) {
  return isDigits(text) ? isNumber(text) : isBuildIdentifier(text);
}

bool allFields(std::string_view text, bool (*isValid)(std::string_view)) {
  const auto fields = splitAtDots(text);
  return std::all_of(fields.begin(), fields.end(), isValid);
}

int toInt(std::string_view digits) {
  int number = 0;
  // The constructor has checked the digits by now, so only an overflow fails here, as with
  // 2147483648.
  if (std::from_chars(digits.data(), digits.data() + digits.size(), number).ec != std::errc())
    throw Poco::SyntaxException("Not a valid integer", std::string(digits));
  return number;
}

}  // namespace

CVersion::CVersion(int majorNumber, int minorNumber, int patchNumber, std::string prerelease, std::string build)
    : m_major(majorNumber),
      m_minor(minorNumber),
      m_patch(patchNumber),
      m_prerelease(std::move(prerelease)),
      m_build(std::move(build)) {}

CVersion::CVersion(const std::string& text) {
  std::string_view core = text;
  if (startsWith(core, "v") || startsWith(core, "V"))
    core.remove_prefix(1);
  if (endsWith(core, "\n"))
    core.remove_suffix(1);
  // The build goes first, since it may hold a hyphen: for "1.0.0+a-b" the other order would leave
  // "1.0.0+a" as the core.
  const auto build = cutOff(core, '+');
  const auto prerelease = cutOff(core, '-');
  const auto numbers = splitAtDots(core);

  if (numbers.size() != 3 || !allFields(core, isNumber) ||
      (prerelease && !allFields(*prerelease, isPrereleaseIdentifier)) ||
      (build && !allFields(*build, isBuildIdentifier)))
    throw exception::CException("Fail to parse version from " + text);

  m_major = toInt(numbers[0]);
  m_minor = toInt(numbers[1]);
  m_patch = toInt(numbers[2]);
  m_prerelease = prerelease.value_or("");
  m_build = build.value_or("");
}

CVersion::CVersion(const CDataContainer& container) : CVersion(container.get<std::string>("version")) {}

int CVersion::compare(const CVersion& other) const {
  const auto rank = [](const CVersion& version) {
    // False sorts below true, so 2.4.0-beta.1, with false in the last place, ranks below 2.4.0.
    return std::tuple(version.m_major, version.m_minor, version.m_patch, version.m_prerelease.empty());
  };
  if (rank(*this) != rank(other))
    return rank(*this) < rank(other) ? -1 : 1;
  // With equal ranks, the pre-releases are either both empty or both present.
  return m_prerelease.compare(other.m_prerelease);
}

std::string CVersion::toString() const {
  return std::to_string(m_major) + '.' + std::to_string(m_minor) + '.' + std::to_string(m_patch) +
         (m_prerelease.empty() ? "" : '-' + m_prerelease) + (m_build.empty() ? "" : '+' + m_build);
}

CDataContainer CVersion::toContainer() const {
  CDataContainer container;
  container.set("version", toString());
  return container;
}

std::ostream& operator<<(std::ostream& stream, const CVersion& version) {
  return stream << version.toString();
}

}  // namespace shared::versioning
