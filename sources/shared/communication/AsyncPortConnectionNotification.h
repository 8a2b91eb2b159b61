#pragma once

#include <map>
#include <string>
#include <utility>

namespace shared::communication {

/// A port posts it in a shared pointer.
class CAsyncPortConnectionNotification {
public:
  using Parameters = std::map<std::string, std::string>;

  /// Connected.
  CAsyncPortConnectionNotification() = default;
  /// Not connected. The key names a translated text, which the parameters fill in.
  explicit CAsyncPortConnectionNotification(std::string errorMessageKey, Parameters parameters = {})
      : m_connected(false), m_errorMessageKey(std::move(errorMessageKey)), m_parameters(std::move(parameters)) {}

  bool isConnected() const { return m_connected; }
  const std::string& getErrorMessageKey() const { return m_errorMessageKey; }
  const Parameters& getErrorMessageParameters() const { return m_parameters; }

private:
  bool m_connected = true;
  std::string m_errorMessageKey;
  Parameters m_parameters;
};

}  // namespace shared::communication
