#pragma once

#include <string>

namespace shared::plugin::vPluginApi::historization {

/// A text from one recipient to another. Recipients are given by id; 0 is nobody.
class IMessageFormatter {
public:
  virtual ~IMessageFormatter() = default;

  virtual int from() const = 0;
  virtual bool hasFrom() const = 0;
  virtual int to() const = 0;
  virtual bool hasTo() const = 0;
  virtual const std::string& body() const = 0;
  virtual bool hasBody() const = 0;

  /// {"to":2,"from":1,"body":"text"}, always with all three members.
  virtual std::string formatValue() const = 0;
};

}  // namespace shared::plugin::vPluginApi::historization
