#pragma once

#include <string>

namespace shared::serialization {

/// Has a file form. Both operations throw when the file can't be used.
class IDataFileSerializable {
public:
  virtual ~IDataFileSerializable() = default;

  virtual void serializeToFile(const std::string& fileName) const = 0;
  virtual void deserializeFromFile(const std::string& fileName) = 0;
};

}  // namespace shared::serialization
