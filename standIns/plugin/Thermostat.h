#pragma once

#include <chrono>
#include <fstream>
#include <string>

#include "Server.h"

namespace standIn {

/// An imaginary thermostat: a command to "setpoint" becomes its "temperature" at once. It repeats all that the server
/// tells it in the keyword "received".
///
/// It refuses a query named "fail", leaves one named "ignore" unanswered and grants any other. For a schema request the
/// device's name counts as that name, and for a device added by hand its type.
class CThermostat {
public:
  CThermostat(CServer& server, const toPlugin::Init& init);

  /// Takes "device" (its name), "temperature" (the first value) and "periodSeconds" (0: it reports only changes).
  void configure(const shared::CDataContainer& configuration);
  const std::string& device() const { return m_device; }

  void handle(const toPlugin::msg& message);
  void reportIfDue();
  /// Tells it in "received".
  void acknowledge(const std::string& text);

private:
  void obey(const toPlugin::DeviceCommand& command);
  void answerBindingQuery(const toPlugin::BindingQuery& query);
  void answerSchemaRequest(const toPlugin::DeviceConfigurationSchemaRequest& request);
  void answerExtraQuery(const toPlugin::ExtraQuery& query);
  void createDevice(const toPlugin::ManuallyDeviceCreation& request);
  void answer(const std::string& name, const toVirelo::msg& message);
  void report();

  CServer& m_server;
  std::ofstream m_log;
  std::string m_device;
  std::string m_temperature;
  std::chrono::seconds m_period{0};
  std::chrono::steady_clock::time_point m_lastReport;
};

}  // namespace standIn
