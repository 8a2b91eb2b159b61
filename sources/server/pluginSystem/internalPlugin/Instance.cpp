/*
 * Runs the System plugin as a thread inside the server. The post methods put commands and creation
 * requests into m_events, and the plugin's own thread takes them out in handleEvents, so the work
 * on them happens in one thread. run() first declares the system device, then handles events until
 * kStop arrives, and tells the observer of the start and of the end. Virtual devices are made by
 * createVirtualDevice; their commands are only logged here.
 */
#include "server/pluginSystem/internalPlugin/Instance.h"

#include "server/database/entities/Entities.h"
#include "server/pluginSystem/internalPlugin/VirtualDevice.h"
#include "shared/Log.h"
#include "shared/Text.h"
#include "shared/exception/Exception.h"
#include "shared/plugin/vPluginApi/historization/Keywords.h"

namespace pluginSystem::internalPlugin {

namespace {

constexpr auto kSystemDevice = "system";
constexpr auto kShutdownKeyword = "shutdown";
constexpr auto kRestartKeyword = "restart";

// A plain enum, since waitForEvents gives an int that handleEvents compares with these ids.
enum Event { kStop, kCommand, kCreationRequest };

}  // namespace

CInstance::CInstance(boost::shared_ptr<const database::entities::CPlugin> instanceData,
                     boost::shared_ptr<vApi::IVPluginApi> api,
                     boost::shared_ptr<shared::process::IProcessObserver> observer,
                     tools::COperatingSystem::CommandRunner runCommand)
    : m_instanceData(std::move(instanceData)),
      m_api(std::move(api)),
      m_observer(std::move(observer)),
      m_runCommand(std::move(runCommand)) {
  // Comes last in the constructor, as run() uses the other members from its first line. The stop
  // request goes unused: the loop sleeps on m_events, so the way to end it is the kStop that
  // requestStop posts.
  m_thread.emplace(
      "InternalPlugin",
      [this](const shared::CStopRequest&) {
        const shared::CLogSource from("plugin #" + std::to_string(m_instanceData->id()));
        run();
      },
      [this] { requestStop(); });
}

CInstance::~CInstance() {
  kill();
}

void CInstance::requestStop() {
  m_events.postEvent(kStop);
}

void CInstance::kill() {
  const std::lock_guard lock(m_joinMutex);
  // Leaves the optional empty, so a second kill, or the destructor after a kill, finds no thread
  // to end.
  m_thread.reset();
}

boost::shared_ptr<const shared::plugin::information::IInformation> CInstance::about() const {
  return m_api->getInformation();
}

void CInstance::postDeviceCommand(const boost::shared_ptr<const vApi::IDeviceCommand>& command) {
  m_events.postEvent(kCommand, command);
}

void CInstance::postManuallyDeviceCreationRequest(
    const boost::shared_ptr<vApi::IManuallyDeviceCreationRequest>& request) {
  m_events.postEvent(kCreationRequest, request);
}

void CInstance::postExtraQuery(const boost::shared_ptr<vApi::IExtraQuery>& query, const std::string&) {
  // Answers in the caller's thread at once, without a detour through m_events.
  query->sendError("The System plugin has no extra query " + query->getData()->getQuery());
}

void CInstance::run() {
  m_observer->onStart();
  try {
    VIRELO_LOG(debug) << "InternalPlugin is running...";
    declareSystemDevice();
    handleEvents();
  } catch (const std::exception& error) {
    const auto text = shared::exception::describe(error);
    VIRELO_LOG(fatal) << "The Virelo System plugin fails. Unknown exception : " << text;
    // The return keeps the two reports of an end apart: 1 with the error's text here, 0 after a
    // kStop.
    m_observer->onFinish(1, text);
    return;
  }
  VIRELO_LOG(information) << "Thread is stopping...";
  m_observer->onFinish(0, {});
}

void CInstance::declareSystemDevice() {
  using vApi::historization::CEvent;
  // A device that is already there, from an earlier run for instance, is left as it is. Its two
  // keywords come from the constants that onCommand compares with, so the declared and the
  // recognised names stay the same.
  if (!m_api->deviceExists(kSystemDevice))
    m_api->declareDevice(kSystemDevice, "system", "virelo system",
                         vApi::historization::Historizables{boost::make_shared<CEvent>(kShutdownKeyword),
                                                            boost::make_shared<CEvent>(kRestartKeyword)},
                         {});
}

void CInstance::handleEvents() {
  for (int event = m_events.waitForEvents(); event != kStop; event = m_events.waitForEvents()) {
    // Each payload is read back as the very type its post method stored. Other ids are passed
    // over, and the loop waits again.
    if (event == kCommand)
      onCommand(*m_events.getEventData<boost::shared_ptr<const vApi::IDeviceCommand>>());
    else if (event == kCreationRequest)
      onCreationRequest(*m_events.getEventData<boost::shared_ptr<vApi::IManuallyDeviceCreationRequest>>());
  }
}

void CInstance::onCommand(const vApi::IDeviceCommand& command) const {
  // The keyword alone decides, in any case of letters: "Restart" reboots and "SHUTDOWN" powers
  // off. None of the keyword names in VirtualDevice.cpp is one of these two, so commands for
  // virtual devices end in the log line below.
  const bool reboot = shared::equalsIgnoringCase(command.getKeyword(), kRestartKeyword);
  if (!reboot && !shared::equalsIgnoringCase(command.getKeyword(), kShutdownKeyword)) {
    VIRELO_LOG(information) << "Received command for virtual device from Virelo : " << command.getDevice() << "."
                            << command.getKeyword() << "=" << shared::excerpt(command.getBody());
    return;
  }

  VIRELO_LOG(information) << (reboot ? "Reboot the system" : "Shutdown the system");
  if (!tools::COperatingSystem::shutdown(reboot, m_runCommand))
    VIRELO_LOG(error) << (reboot ? "Fail to reboot" : "Fail to shutdown");
}

void CInstance::onCreationRequest(vApi::IManuallyDeviceCreationRequest& request) {
  const auto& deviceName = request.getData().getDeviceName();
  VIRELO_LOG(information) << "Manually device creation request received for device : " << deviceName;
  // Catching here keeps the plugin alive: an exception that left this method would reach run() and
  // end the thread. The log gets the cause, the requester a fixed text.
  try {
    createVirtualDevice(*m_api, request.getData());
    request.sendSuccess();
  } catch (const std::exception& error) {
    VIRELO_LOG(error) << "Unable to create virtual device " << deviceName << ", " << error.what();
    request.sendError("Virtual device creation failed");
  }
}

}  // namespace pluginSystem::internalPlugin
