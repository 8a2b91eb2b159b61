#pragma once

#include <map>
#include <string>
#include <vector>

namespace shared::enumeration {

/// An enumeration whose values have names. The names are what is stored, sent and shown.
class IExtendedEnum {
public:
  virtual ~IExtendedEnum() = default;

  /// The name of the enumeration itself.
  virtual const std::string& getName() const = 0;

  virtual const std::string& toString() const = 0;

  /// Ignores letter case. Throws COutOfRange for an unknown name, and keeps the value.
  virtual void fromString(const std::string& name) = 0;

  virtual std::map<int, std::string> getAsMap() const = 0;

  /// Both in the order of declaration.
  virtual std::vector<int> getAllValues() const = 0;
  virtual std::vector<std::string> getAllStrings() const = 0;
};

}  // namespace shared::enumeration
