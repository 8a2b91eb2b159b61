#pragma once

#include <string>

namespace callback {

/// The error of a plugin's request that it has not answered in time, whichever side gave up waiting.
inline constexpr const char* kPluginSilence = "The plugin did not respond";

/// Where the answer to a request goes. Any thread may answer.
template <typename Result>
class ISynchronousCallback {
public:
  virtual ~ISynchronousCallback() = default;

  virtual void sendSuccess(const Result& result) = 0;
  virtual void sendError(const std::string& errorMessage) = 0;
};

}  // namespace callback
