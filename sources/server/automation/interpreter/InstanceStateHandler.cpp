#include "server/automation/interpreter/InstanceStateHandler.h"

#include <csignal>
#include <string_view>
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
  // Read by hand: the message comes from the database, and a regular expression would recurse once per character.
  constexpr std::string_view kStart = "Interpreter ", kStopped = " is stopped", kWithError = " with error (";
  const auto endsWithStop = [&](std::string_view text) {
    return shared::endsWith(text, kStopped) && text.size() > kStart.size() + kStopped.size();
  };

  const std::string_view text = error;
  if (!shared::startsWith(text, kStart))
    return false;
  if (endsWithStop(text))
    return true;
  const auto open = text.rfind(kWithError);
  if (open == std::string_view::npos || !shared::endsWith(text, ")"))
    return false;
  auto code = text.substr(open + kWithError.size());
  code.remove_suffix(1);
  if (shared::startsWith(code, "-"))
    code.remove_prefix(1);
  return !code.empty() && code.find_first_not_of("0123456789") == std::string_view::npos &&
         endsWithStop(text.substr(0, open));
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
