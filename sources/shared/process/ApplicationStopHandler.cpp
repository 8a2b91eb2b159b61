#include "shared/process/ApplicationStopHandler.h"

#include <execinfo.h>
#include <semaphore.h>
#include <unistd.h>

#include <algorithm>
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

void requestStop(const StopCallback& callback, const char* requester) {
  if (callback && !callback())
    VIRELO_LOG(error) << requester << " : Fail to wait the app end event";
}

// Posting a semaphore is one of the few things that a signal handler may do. Like the handlers, it stays for good.
sem_t pendingSignals;
// Whether a dispatcher waits on pendingSignals, and how many of its wakes come from CSoftwareStop rather than a signal.
std::atomic<bool> dispatching{false};
std::atomic<int> softwareRequests{0};

/// Says who asked for the stop that woke the dispatcher.
const char* takeRequester() {
  for (int count = softwareRequests; count > 0;) {
    if (softwareRequests.compare_exchange_weak(count, count - 1))
      return "CSoftwareStop";
  }
  return "CApplicationStopHandler";
}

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
  if (m_dispatcher) {
    dispatching = false;
    m_dispatcher.reset();
  }
  for (auto& request : m_requests)
    request.thread.join();
}

void CApplicationStopHandler::setApplicationStopHandler(StopCallback onStopRequested) {
  signalCallback().set(onStopRequested);
  if (!m_dispatcher) {
    forgetPendingSignals();
    softwareRequests = 0;
    m_dispatcher.emplace(
        "Stop signals", [this](const CStopRequest& stop) { dispatchSignals(stop); },
        [] { ::sem_post(&pendingSignals); });
    dispatching = true;
  }

  installCrashHandler();
  for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP})
    install(signalNumber, onStopRequested ? stopHandler : SIG_IGN);
}

// A request lasts until the application has ended, so each has a thread, which the destructor joins.
void CApplicationStopHandler::dispatchSignals(const CStopRequest& stop) {
  while (TEMP_FAILURE_RETRY(::sem_wait(&pendingSignals)) == 0 && !stop.isRequested()) {
    const auto* const requester = takeRequester();
    const auto callback = signalCallback().get();
    if (!callback)
      continue;
    forgetEndedRequests();
    auto isOver = std::make_shared<std::atomic<bool>>(false);
    m_requests.reserve(m_requests.size() + 1);  // a thread that is made must find its place
    try {
      m_requests.push_back({std::thread([callback, requester, isOver] {
                              requestStop(callback, requester);
                              *isOver = true;
                            }),
                            isOver});
    } catch (const std::system_error&) {
      requestStop(callback, requester);  // a server that is out of threads must still stop
    }
  }
}

void CApplicationStopHandler::forgetEndedRequests() {
  const auto ended = std::stable_partition(m_requests.begin(), m_requests.end(),
                                           [](const Request& request) { return !*request.isOver; });
  for (auto request = ended; request != m_requests.end(); ++request)
    request->thread.join();
  m_requests.erase(ended, m_requests.end());
}

void CSoftwareStop::stop() {
  if (!dispatching)
    return;
  ++softwareRequests;
  ::sem_post(&pendingSignals);
}

}  // namespace shared::process
