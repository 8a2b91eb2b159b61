#pragma once

#include <string>

namespace shared {

class CDataContainer;

/// A record that copies its fields into and out of a container.
class IDataContainable {
public:
  virtual ~IDataContainable() = default;

  virtual void extractContent(CDataContainer& target) const = 0;
  virtual void fillFromContent(const CDataContainer& source) = 0;

  /// fillFromContent from a JSON text; throws CJSONParse when that is malformed.
  virtual void fillFromSerializedString(const std::string& text);
};

}  // namespace shared
