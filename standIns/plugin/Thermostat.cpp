/*
 * Plays a thermostat that keeps its state as text and answers the server's requests in a
 * predictable way. configure() has to come first, since it sets the device name under which every
 * value is sent. After that handle() picks the reaction to a message, and reportIfDue() is called
 * regularly to repeat the temperature. Requests share two steps: one fills in success or refusal
 * by the request's name, the other sends the answer or keeps silent by the same name.
 */
#include "Thermostat.h"

namespace standIn {

using shared::CDataContainer;

namespace {

const Keyword kTemperature{"temperature", "temperature", "data.units.degreesCelcius", "Numeric", "Get"};
const Keyword kSetpoint{"setpoint", "temperature", "data.units.degreesCelcius", "Numeric", "GetSet"};
const Keyword kHeating{"heating", "switch", "data.units.noUnit", "Bool", "GetSet"};
const Keyword kReceived{"received", "text", "data.units.noUnit", "String", "Get"};

constexpr auto kRefusal = "refused";

bool isRefused(const std::string& name) {
  return name == "fail";
}

// A template because the answers are different message types that share these two setters. For
// "fail" the result is the plain word of refusal instead of the serialized container.
template <typename Answer>
void fillAnswer(Answer& answer, const std::string& name, const CDataContainer& result) {
  answer.set_success(!isRefused(name));
  answer.set_result(isRefused(name) ? kRefusal : result.serialize());
}

}  // namespace

CThermostat::CThermostat(CServer& server, const toPlugin::Init& init) : m_server(server) {
  m_log.open(init.logfile(), std::ios::app);
  m_log << init.plugininformation().identity() << " started" << std::endl;
}

void CThermostat::configure(const CDataContainer& configuration) {
  m_device = configuration.getWithDefault<std::string>("device", "thermostat");
  // A new configuration replaces a temperature that a command had set: after a setpoint of 23, an
  // update without this setting brings back 20.5.
  m_temperature = configuration.getWithDefault<std::string>("temperature", "20.5");
  m_period = std::chrono::seconds(configuration.getWithDefault("periodSeconds", 0));

  // The device and its keywords are declared before the first value is sent for them.
  m_server.declareDevice(m_device, {kTemperature, kSetpoint, kHeating, kReceived});
  report();
}

void CThermostat::handle(const toPlugin::msg& message) {
  switch (message.OneOf_case()) {
    case toPlugin::msg::kDeviceCommand:
      return obey(message.devicecommand());
    case toPlugin::msg::kBindingQuery:
      return answerBindingQuery(message.bindingquery());
    case toPlugin::msg::kDeviceConfigurationSchemaRequest:
      return answerSchemaRequest(message.deviceconfigurationschemarequest());
    case toPlugin::msg::kExtraQuery:
      return answerExtraQuery(message.extraquery());
    case toPlugin::msg::kManuallyDeviceCreation:
      return createDevice(message.manuallydevicecreation());
    // Only acknowledged here: the main loop has already applied the new configuration before it
    // calls handle(), so the text goes to the device name that is now valid.
    case toPlugin::msg::kUpdateConfiguration:
      return acknowledge("configuration " + message.updateconfiguration().configuration());
    case toPlugin::msg::kSetDeviceConfiguration:
      return acknowledge("configuration of " + message.setdeviceconfiguration().device() + " " +
                         message.setdeviceconfiguration().configuration());
    case toPlugin::msg::kDeviceRemoved:
      return acknowledge("removal of " + message.deviceremoved().device() + " " + message.deviceremoved().details());
    default:
      m_log << "Unexpected message " << message.OneOf_case() << std::endl;
  }
}

void CThermostat::reportIfDue() {
  // Any report restarts the period, one caused by a command too. With 10 seconds, a report at 0
  // and a command at 7, the next is due at 17.
  if (m_period.count() > 0 && std::chrono::steady_clock::now() >= m_lastReport + m_period)
    report();
}

// The server stores the command itself as a value of its keyword.
void CThermostat::obey(const toPlugin::DeviceCommand& command) {
  // The body is taken as it stands, without a check that it is a number. A command to another
  // keyword, such as heating, changes no state and is only acknowledged.
  if (command.keyword() == kSetpoint.name) {
    m_temperature = command.body();
    report();
  }
  acknowledge("command " + command.device() + "." + command.keyword() + "=" + command.body());
}

void CThermostat::answerBindingQuery(const toPlugin::BindingQuery& query) {
  CDataContainer result;
  result.set("query", query.query());
  toVirelo::msg message;
  // The query's text serves as its name: "fail" gives a refusal, "ignore" is filled in but not
  // sent, and "x" returns a container with query set to x.
  fillAnswer(*message.mutable_bindingqueryanswer(), query.query(), result);
  answer(query.query(), message);
}

void CThermostat::answerSchemaRequest(const toPlugin::DeviceConfigurationSchemaRequest& request) {
  toVirelo::msg message;
  fillAnswer(*message.mutable_deviceconfigurationschemaanswer(), request.device(),
             CDataContainer(R"({"room": {"type": "string"}})"));
  answer(request.device(), message);
}

void CThermostat::answerExtraQuery(const toPlugin::ExtraQuery& query) {
  toVirelo::msg message;
  auto& progress = *message.mutable_extraqueryprogress();
  progress.set_taskid(query.taskid());
  progress.set_progress(50);
  progress.set_message("halfway");
  // Sent directly and not through answer(), so progress is told even for a query that is then
  // refused or ignored. Both messages carry the task id of the query.
  m_server.send(message);

  CDataContainer result;
  result.set("query", query.query());
  result.set("device", query.device());
  result.set("data", CDataContainer(query.data()));
  message.mutable_extraqueryanswer()->set_taskid(query.taskid());
  fillAnswer(*message.mutable_extraqueryanswer(), query.query(), result);
  answer(query.query(), message);
}

// The server has made the device already, and removes it when the plugin refuses.
void CThermostat::createDevice(const toPlugin::ManuallyDeviceCreation& request) {
  toVirelo::msg message;
  if (isRefused(request.type())) {
    message.mutable_manuallydevicecreationanswer()->mutable_error()->set_message(kRefusal);
  } else {
    // A configuration of {"counters": n} gives the device the keywords of a flood n wide too, so that it can take a
    // flooding device's place.
    std::vector<Keyword> keywords{kHeating};
    for (int index = 1; index <= CDataContainer(request.configuration()).getWithDefault("counters", 0); ++index)
      keywords.push_back({"counter" + std::to_string(index), "count", "data.units.noUnit", "Numeric", "Get"});
    // With {"counters": 2} the device gets heating, counter1 and counter2. The counters have to
    // match those that CFaults::startFlood() declares. This happens for the type "ignore" too,
    // where only the answer is held back.
    m_server.declareKeywords(request.name(), keywords);
    // Goes to the "received" keyword of the thermostat's own device, not to the one just created.
    acknowledge("creation of " + request.name() + " " + request.type() + " " + request.configuration());
    message.mutable_manuallydevicecreationanswer()->mutable_sucess();
  }
  answer(request.type(), message);
}

void CThermostat::answer(const std::string& name, const toVirelo::msg& message) {
  if (name != "ignore")
    m_server.send(message);
}

void CThermostat::report() {
  m_server.historize(m_device, {kTemperature}, m_temperature);
  m_lastReport = std::chrono::steady_clock::now();
}

void CThermostat::acknowledge(const std::string& text) {
  m_server.historize(m_device, {kReceived}, text);
}

}  // namespace standIn
