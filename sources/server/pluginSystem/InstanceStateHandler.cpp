#include "server/pluginSystem/InstanceStateHandler.h"

#include "shared/Log.h"
#include "shared/Text.h"
#include "shared/exception/Exception.h"
#include "shared/plugin/vPluginApi/historization/StateKeywords.h"
#include "shared/versioning/Version.h"

namespace pluginSystem {

namespace historization = shared::plugin::vPluginApi::historization;
using database::entities::EEventType;
using historization::EPluginState;
using shared::CDataContainer;
using shared::exception::CEmptyResult;
using shared::plugin::vPluginApi::EKeywordAccessMode;

namespace {

constexpr auto kStateDevice = "pluginState";
constexpr auto kStateKeyword = "state";
constexpr auto kMessageKeyword = "customMessageId";

historization::Historizables stateValues(const EPluginState& state, const std::string& messageId,
                                         const std::string& messageData) {
  const auto stateKeyword = boost::make_shared<historization::CPluginState>(kStateKeyword, EKeywordAccessMode::kGet);
  stateKeyword->set(state);
  const auto message =
      boost::make_shared<historization::CPluginStateMessage>(kMessageKeyword, EKeywordAccessMode::kGet);
  message->setMessage(messageId, messageData);
  return {stateKeyword, message};
}

std::vector<int> declareStateKeywords(const database::entities::CPlugin& instance,
                                      const dataAccessLayer::IDataAccessLayer& dataAccessLayer) {
  const auto devices = dataAccessLayer.getDeviceManager();
  if (!devices->deviceExists(instance.id(), kStateDevice))
    devices->createDevice(instance.id(), kStateDevice, instance.displayName() + " plugin state", "pluginstate",
                          "Plugin state", {});
  const auto deviceId = devices->getDeviceInPlugin(instance.id(), kStateDevice, true)->id();

  const auto keywords = dataAccessLayer.getKeywordManager();
  std::vector<int> ids;
  for (const auto& keyword : stateValues(EPluginState::kUnknown, {}, {})) {
    if (!keywords->keywordExists(deviceId, keyword->getKeyword()))
      keywords->addKeyword(deviceId, *keyword);
    ids.push_back(keywords->getKeyword(deviceId, keyword->getKeyword())->id());
  }
  return ids;
}

std::string lastValueOf(const dataAccessLayer::IDataAccessLayer& dataAccessLayer, int deviceId, const char* keyword) {
  auto value = dataAccessLayer.getKeywordManager()->getKeyword(deviceId, keyword)->lastAcquisitionValue();
  if (value.empty())
    throw CEmptyResult(std::string(keyword) + " has no value");
  return value;
}

void addMessage(CDataContainer& fullState, const std::string& storedMessage, int instanceId) {
  try {
    const CDataContainer message(storedMessage);
    for (const auto* member : {"messageId", "messageData"})
      fullState.set(member, message.getWithDefault(member, std::string()));
  } catch (const shared::exception::CJSONParse& error) {
    VIRELO_LOG(debug) << "Fail to parser JSON in pluginState id=" << instanceId << " error=" << error.what();
    fullState.set("messageId", storedMessage);
  }
}

template <typename State>
CDataContainer fullStateOf(const State& state) {
  CDataContainer fullState;
  fullState.set("state", state);
  return fullState;
}

}  // namespace

CInstanceStateHandler::CInstanceStateHandler(
    const database::entities::CPlugin& instance,
    boost::shared_ptr<const shared::plugin::information::IInformation> information,
    boost::shared_ptr<IQualifier> qualifier, boost::shared_ptr<database::IPluginEventLoggerRequester> pluginEvents,
    const dataAccessLayer::IDataAccessLayer& dataAccessLayer, std::function<void()> onEnded)
    : m_instanceId(instance.id()),
      m_information(std::move(information)),
      m_qualifier(std::move(qualifier)),
      m_pluginEvents(std::move(pluginEvents)),
      m_acquisitionHistorizer(dataAccessLayer.getAcquisitionHistorizer()),
      m_onEnded(std::move(onEnded)),
      m_keywordIds(declareStateKeywords(instance, dataAccessLayer)) {}

void CInstanceStateHandler::signalStartError(const std::string& error) {
  VIRELO_LOG(error) << "Fail to start plugin instance #" << m_instanceId << " : " << error;
  recordState(EPluginState::kError, error);
  m_onEnded();
}

void CInstanceStateHandler::onStart() {
  record([&] { m_qualifier->signalLoad(*m_information); });
  recordState(EPluginState::kRunning);
}

void CInstanceStateHandler::onFinish(int returnCode, const std::string& error) {
  if (returnCode == 0)
    onStopped();
  else
    // A dying child may write any bytes.
    onCrashed(returnCode, shared::asValidUtf8(error));
  m_onEnded();
}

void CInstanceStateHandler::onStopped() {
  VIRELO_LOG(information) << "Stop plugin instance #" << m_instanceId;
  recordState(EPluginState::kStopped);
  record([&] { m_qualifier->signalUnload(*m_information); });
}

void CInstanceStateHandler::onCrashed(int returnCode, const std::string& error) {
  VIRELO_LOG(error) << "Stop plugin instance #" << m_instanceId << " because of error : " << shared::excerpt(error)
                    << ", return code = " << std::hex << returnCode;
  recordState(EPluginState::kError, error);
  record([&] { m_qualifier->signalCrash(*m_information, error); });
}

void CInstanceStateHandler::setState(const EPluginState& state, const std::string& customMessageId,
                                     const std::string& customMessageData) {
  const std::lock_guard lock(m_stateMutex);
  store(state, customMessageId, customMessageData);
  m_unrecorded.reset();
}

void CInstanceStateHandler::recordState(const EPluginState& state, const std::string& error) {
  const std::lock_guard lock(m_stateMutex);
  try {
    store(state, error, {});
    m_unrecorded.reset();
  } catch (const std::exception& failure) {
    VIRELO_LOG(error) << "Unable to record the state of plugin instance #" << m_instanceId << " : "
                      << shared::exception::describe(failure);
    m_unrecorded.emplace(state, error);
  }
}

void CInstanceStateHandler::recordAgain() {
  const std::lock_guard lock(m_stateMutex);
  if (!m_unrecorded)
    return;
  try {
    store(m_unrecorded->first, m_unrecorded->second, {});
    VIRELO_LOG(information) << "The state " << m_unrecorded->first.toString() << " of plugin instance #" << m_instanceId
                            << " is recorded now";
    m_unrecorded.reset();
  } catch (const std::exception& failure) {
    VIRELO_LOG(debug) << "Unable to record the state of plugin instance #" << m_instanceId
                      << " yet : " << failure.what();
  }
}

void CInstanceStateHandler::store(const EPluginState& state, const std::string& customMessageId,
                                  const std::string& customMessageData) {
  if (!customMessageId.empty() && state != EPluginState::kCustom && state != EPluginState::kError)
    VIRELO_LOG(warning) << "Custom message ID \"" << shared::excerpt(customMessageId)
                        << "\" will be ignored as state is " << state.toString();

  // In one call, so that a state is never stored beside the message of another.
  m_acquisitionHistorizer->saveData(m_keywordIds, stateValues(state, customMessageId, customMessageData));
  addPluginEvent(state, customMessageId);
}

void CInstanceStateHandler::addPluginEvent(const EPluginState& state, const std::string& customMessageId) const {
  const auto add = [this](const EEventType& type, const std::string& message) {
    m_pluginEvents->addEvent(m_information->getType(), m_information->getVersion().toString(), type, message);
  };
  switch (state) {
    case EPluginState::kError:
      return add(EEventType::kError, "error (" + customMessageId + ")");
    case EPluginState::kStopped:
      return add(EEventType::kInfo, "stopped");
    case EPluginState::kRunning:
      return add(EEventType::kInfo, "started");
    case EPluginState::kCustom:
      return add(EEventType::kInfo, "custom event (" + customMessageId + ")");
    case EPluginState::kUnknown:
    case EPluginState::kWaitDebugger:
      return;
  }
}

void CInstanceStateHandler::record(const std::function<void()>& write) const {
  try {
    write();
  } catch (const std::exception& error) {
    VIRELO_LOG(error) << "Unable to record the state of plugin instance #" << m_instanceId << " : "
                      << shared::exception::describe(error);
  }
}

CDataContainer readFullState(const dataAccessLayer::IDataAccessLayer& dataAccessLayer, int instanceId, bool isRunning) {
  int deviceId = 0;
  try {
    deviceId = dataAccessLayer.getDeviceManager()->getDeviceInPlugin(instanceId, kStateDevice, false)->id();
  } catch (const CEmptyResult&) {
    return fullStateOf(isRunning ? EPluginState::kRunning : EPluginState::kStopped);
  }

  try {
    const auto state = lastValueOf(dataAccessLayer, deviceId, kStateKeyword);
    if (!isRunning && EPluginState(state) != EPluginState::kError)
      return fullStateOf(EPluginState::kStopped);
    auto fullState = fullStateOf(state);
    addMessage(fullState, lastValueOf(dataAccessLayer, deviceId, kMessageKeyword), instanceId);
    return fullState;
  } catch (const CEmptyResult&) {
    return fullStateOf(isRunning ? EPluginState::kUnknown : EPluginState::kStopped);
  }
}

}  // namespace pluginSystem
