#include "shared/process/Process.h"

#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "shared/Log.h"
#include "shared/exception/Exception.h"
#include "shared/process/Launch.h"
#include "shared/process/OutputReader.h"

namespace shared::process {
namespace {

thread_local const void* monitoredByThisThread = nullptr;

/// What an observer throws must not end the server.
template <typename Call>
void tellObserver(const Call& call) {
  try {
    call();
  } catch (const std::exception& error) {
    VIRELO_LOG(error) << "Process observer failed : " << exception::describe(error);
  }
}

}  // namespace

class CProcess::CChild : public std::enable_shared_from_this<CChild> {
public:
  CChild(const ICommandLine& commandLine, boost::shared_ptr<IExternalProcessLogger> logger) : m_logger(logger) {
    if (logger)
      m_reader.emplace(std::move(logger));
    m_id = m_reader ? launch(commandLine, m_reader->outputPipe(), m_reader->errorPipe()) : launch(commandLine);
  }

  ~CChild() {
    if (m_monitor.joinable())  // the observer has destroyed the process, and the monitor is now the last owner
      m_monitor.detach();
  }

  void watch(boost::shared_ptr<IProcessObserver> observer) {
    const std::lock_guard lock(m_endMutex);
    if (m_reader)
      m_reader->start();
    if (observer)
      m_monitor =
          std::thread([self = shared_from_this(), observer = std::move(observer)] { self->monitor(*observer); });
  }

  void kill() {
    sendKill();
    if (monitoredByThisThread == this)
      return;

    const std::lock_guard lock(m_endMutex);
    if (m_monitor.joinable())
      m_monitor.join();
    else
      awaitEnd();
  }

  int returnCode() const { return m_returnCode; }

  /// The end of the child's standard error, then the signal that ended it, if one did and it was not ours.
  std::string errors() const {
    auto text = m_reader ? m_reader->lastErrors() : std::string();
    if (const int signal = m_signal; signal != 0) {
      const auto* name = ::sigabbrev_np(signal);
      const auto* description = ::sigdescr_np(signal);
      const auto end = (name ? "signal SIG" + std::string(name) : "signal " + std::to_string(signal)) +
                       (description ? " (" + std::string(description) + ")" : std::string());
      text += text.empty() ? "Ended by " + end : ", then ended by " + end;
    }
    return text;
  }

private:
  void monitor(IProcessObserver& observer) {
    monitoredByThisThread = this;
    if (m_logger)
      m_logger->init();
    tellObserver([&] { observer.onStart(); });
    m_returnCode = awaitEnd();
    tellObserver([&] { observer.onFinish(m_returnCode, errors()); });
  }

  void sendKill() {
    const std::lock_guard lock(m_idMutex);
    if (m_id)
      m_killed = ::kill(-*m_id, SIGKILL) == 0 || ::kill(*m_id, SIGKILL) == 0;
  }

  int awaitEnd() {
    const int code = reap();
    if (m_reader)
      m_reader->finish();
    return code;
  }

  int reap() {
    std::unique_lock lock(m_idMutex);
    if (!m_id)
      return 0;
    const auto id = *m_id;

    // The child stays a zombie until we hold the lock again, so that sendKill can't hit a process that got its id.
    // Until it is reaped, its group keeps that id too: what the child left running in it ends here.
    lock.unlock();
    siginfo_t end{};
    const bool hasEnded = TEMP_FAILURE_RETRY(::waitid(P_PID, id, &end, WEXITED | WNOWAIT)) == 0;
    lock.lock();
    if (hasEnded)
      ::kill(-id, SIGKILL);
    m_id.reset();

    int status = 0;
    if (!hasEnded || ::waitpid(id, &status, WNOHANG) != id)
      return 0;
    if (WIFEXITED(status))
      return WEXITSTATUS(status);
    if (m_killed && WTERMSIG(status) == SIGKILL)
      return 0;
    m_signal = WTERMSIG(status);
    return 128 + m_signal;
  }

  const boost::shared_ptr<IExternalProcessLogger> m_logger;
  std::optional<COutputReader> m_reader;
  std::atomic<int> m_returnCode{0};
  std::atomic<int> m_signal{0};  // that ended the child, unless kill() sent it

  std::mutex m_idMutex;       // guards m_id and m_killed
  std::optional<pid_t> m_id;  // none once the child is reaped
  bool m_killed = false;

  std::mutex m_endMutex;  // guards m_monitor, and lets one kill() at a time wait for the end
  std::thread m_monitor;
};

CProcess::CProcess(const boost::shared_ptr<ICommandLine>& commandLine, boost::shared_ptr<IProcessObserver> observer,
                   boost::shared_ptr<IExternalProcessLogger> logger)
    : m_child(std::make_shared<CChild>(*commandLine, std::move(logger))) {
  try {
    m_child->watch(std::move(observer));
  } catch (...) {
    m_child->kill();
    throw;
  }
}

CProcess::~CProcess() {
  m_child->kill();
}

void CProcess::kill() {
  m_child->kill();
}

int CProcess::getReturnCode() const {
  return m_child->returnCode();
}

std::string CProcess::getError() const {
  return m_child->errors();
}

}  // namespace shared::process
