#pragma once

#include <string>

#include "shared/exception/Exception.h"

/// An instance can't be started, stopped, found or reached.
class CPluginException : public shared::exception::CException {
public:
  using CException::CException;
};

namespace pluginSystem {

/// A folder does not hold a usable plugin.
class CInvalidPluginException : public shared::exception::CException {
public:
  explicit CInvalidPluginException(const std::string& name) : CException("Invalid plugin found " + name) {}
  CInvalidPluginException(const std::string& name, const std::string& reason)
      : CInvalidPluginException(name + " : " + reason) {}
};

}  // namespace pluginSystem
