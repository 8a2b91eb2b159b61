#pragma once

#include <string>

namespace callback {

/// Where the answer to a request goes. Any thread may answer.
template <typename Result>
class ISynchronousCallback {
public:
  virtual ~ISynchronousCallback() = default;

  virtual void sendSuccess(const Result& result) = 0;
  virtual void sendError(const std::string& errorMessage) = 0;
};

}  // namespace callback
