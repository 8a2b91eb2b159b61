#pragma once

#include <string>

namespace shared::serialization {

/// Has a text form.
class IDataSerializable {
public:
  virtual ~IDataSerializable() = default;

  virtual std::string serialize() const = 0;
  virtual void deserialize(const std::string& text) = 0;

  /// serialize(), for an object that is not read again: one that holds its text may give it up rather than copy it.
  virtual std::string takeSerialized() { return serialize(); }

  /// As the answer to a request, whether it reports a success, on which a transaction is committed.
  virtual bool succeeded() const = 0;
};

}  // namespace shared::serialization
