#pragma once

#include <string>

#include "shared/script/vInterpreterApi/IInformation.h"

namespace shared::script::vInterpreterApi {

/// What an interpreter tells the server unasked. Called on the interpreter's threads in the server.
class IVInterpreterApi {
public:
  virtual ~IVInterpreterApi() = default;

  /// The error is empty after a clean end.
  virtual void notifyScriptStopped(int scriptInstanceId, const std::string& error) = 0;
  virtual boost::shared_ptr<const IInformation> getInformation() const = 0;
};

}  // namespace shared::script::vInterpreterApi
