#include "server/automation/interpreter/InstanceStateHandler.h"

#include <csignal>
#include <regex>
#include <thread>

#include "server/automation/interpreter/IpcAdapter.h"
#include "shared/Log.h"
#include "shared/Text.h"

namespace automation::interpreter {
namespace {

/// A terminal or a service manager signals the server and its children together. The server must learn of its own stop
/// first, or it would put the rules in error, and they would not start with it again.
constexpr std::chrono::seconds kHeadStartOfServerStop(2);

bool isStopSignal(int returnCode) {
  constexpr int kSignalled = 128;
  return returnCode == kSignalled + SIGINT || returnCode == kSignalled + SIGTERM;
}

}  // namespace

std::string interpreterEndError(const std::string& name, int returnCode, const std::string& reason) {
  auto error = "Interpreter " + name + " is stopped";
  if (returnCode != 0 || !reason.empty())
    error += shared::concat(" with error (", returnCode, ")");
  return error;
}

bool isInterpreterEndError(const std::string& error) {
  static const std::regex form(R"(Interpreter [\s\S]+ is stopped( with error \(-?\d+\))?)");
  return std::regex_match(error, form);
}

CInstanceStateHandler::CInstanceStateHandler(InformationPointer information, boost::shared_ptr<CIpcAdapter> adapter,
                                             std::function<void()> onEnded)
    : m_information(std::move(information)), m_adapter(std::move(adapter)), m_onEnded(std::move(onEnded)) {}

void CInstanceStateHandler::onStart() {
  VIRELO_LOG(information) << "Interpreter " << m_information->getName() << " is running";
}

void CInstanceStateHandler::onFinish(int returnCode, const std::string& error) {
  m_ending.set_value();
  m_adapter->drainAndClose();

  const auto outcome = interpreterEndError(m_information->getName(), returnCode, error);
  VIRELO_LOG(information) << outcome << (error.empty() ? "" : " : ") << shared::excerpt(error);

  if (isStopSignal(returnCode))
    std::this_thread::sleep_for(kHeadStartOfServerStop);
  m_adapter->failRunningScripts(outcome);
  m_onEnded();
}

bool CInstanceStateHandler::waitForEnd(std::chrono::steady_clock::time_point deadline) const {
  return m_ended.wait_until(deadline) == std::future_status::ready;
}

}  // namespace automation::interpreter
