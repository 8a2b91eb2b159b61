#pragma once

#include <string>

#include "shared/script/vScriptApi/IVScriptApi.h"

namespace automation::script {

/// Facts about the house and the server, for scripts. Any thread may call.
class IGeneralInfo {
public:
  virtual ~IGeneralInfo() = default;

  /// Empty, with the reason in the log, when the fact can't be had.
  virtual std::string get(shared::script::vScriptApi::EInfoKey key) const = 0;
};

}  // namespace automation::script
