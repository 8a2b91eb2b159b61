#include "shared/process/ApplicationStopHandler.h"

#include <execinfo.h>
#include <semaphore.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <string_view>
#include <system_error>

#include "shared/Log.h"
#include "shared/process/SoftwareStop.h"

namespace shared::process {
namespace {

/// Hands out copies, so that the callback can be replaced while a request runs.
class CCallbackSlot {
public:
  void set(StopCallback callback) {
    const std::lock_guard lock(m_mutex);
    m_callback.swap(callback);
  }

  StopCallback get() const {
    const std::lock_guard lock(m_mutex);
    return m_callback;
  }

private:
  mutable std::mutex m_mutex;  // guards m_callback
  StopCallback m_callback;
};

CCallbackSlot& signalCallback() {
  static CCallbackSlot slot;
  return slot;
}

CCallbackSlot& softwareCallback() {
  static CCallbackSlot slot;
  return slot;
}

void requestStop(const StopCallback& callback, const char* requester) {
  if (callback && !callback())
    VIRELO_LOG(error) << requester << " : Fail to wait the app end event";
}

// Posting a semaphore is one of the few things that a signal handler may do. Like the handlers, it stays for good.
sem_t pendingSignals;

void forgetPendingSignals() {
  [[maybe_unused]] static const int initialised = ::sem_init(&pendingSignals, 0, 0);
  while (::sem_trywait(&pendingSignals) == 0) {
  }
}

void stopHandler(int) {
  const int interruptedErrno = errno;
  ::sem_post(&pendingSignals);
  errno = interruptedErrno;
}

void crashHandler(int) {
  static_assert(SIGSEGV == 11);
  constexpr std::string_view kReport = "Error: signal 11:\n";
  std::array<void*, 10> frames;
  const int frameCount = ::backtrace(frames.data(), frames.size());
  if (::write(STDERR_FILENO, kReport.data(), kReport.size()) > 0)
    ::backtrace_symbols_fd(frames.data(), frameCount, STDERR_FILENO);
  ::_exit(1);
}

void install(int signalNumber, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = SA_RESTART;
  ::sigaction(signalNumber, &action, nullptr);
}

void installCrashHandler() {
  // The first call loads the unwinder, which a signal handler must not do.
  void* frame = nullptr;
  ::backtrace(&frame, 1);
  install(SIGSEGV, crashHandler);
}

}  // namespace

CApplicationStopHandler::~CApplicationStopHandler() {
  signalCallback().set({});
  if (m_dispatcher.joinable()) {
    m_ending = true;
    ::sem_post(&pendingSignals);
    m_dispatcher.join();
  }
}

void CApplicationStopHandler::setApplicationStopHandler(StopCallback onStopRequested) {
  signalCallback().set(onStopRequested);
  softwareCallback().set(onStopRequested);
  if (!m_dispatcher.joinable()) {
    forgetPendingSignals();
    m_dispatcher = std::thread([this] { dispatchSignals(); });
  }

  installCrashHandler();
  for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP})
    install(signalNumber, onStopRequested ? stopHandler : SIG_IGN);
}

void CApplicationStopHandler::dispatchSignals() {
  CLog::setThreadName("Stop signals");
  constexpr auto kRequester = "CApplicationStopHandler";
  while (TEMP_FAILURE_RETRY(::sem_wait(&pendingSignals)) == 0 && !m_ending) {
    const auto callback = signalCallback().get();
    try {
      // Nobody can join it: the request lasts until the application has ended.
      std::thread(requestStop, callback, kRequester).detach();
    } catch (const std::system_error&) {
      requestStop(callback, kRequester);  // a server that is out of threads must still stop
    }
  }
}

void CSoftwareStop::stop() {
  requestStop(softwareCallback().get(), "CSoftwareStop");
}

}  // namespace shared::process
