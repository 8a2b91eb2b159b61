/*
 * The caller waits for an event that the helper posts once the calls have returned or thrown;
 * `failure` carries their exception across.
 */
#include "shared/web/Interruptible.h"

#include <pthread.h>

#include <csignal>
#include <exception>
#include <thread>

#include "shared/Log.h"
#include "shared/event/EventHandler.h"

namespace shared::web {
namespace {

/// OpenSSL's write to a broken connection raises it.
void blockSigpipe() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

}  // namespace

void runInterruptibly(IHttpSession& session, const std::function<void()>& calls) {
  event::CEventHandler done;
  std::exception_ptr failure;
  std::thread helper([&, name = CLog::getCurrentThreadName()] {
    CLog::setThreadName(name);
    blockSigpipe();
    try {
      calls();
    } catch (...) {
      failure = std::current_exception();
    }
    done.postEvent(0);
  });

  try {
    done.waitForEvents();
  } catch (...) {
    // The abort makes blocked calls end, so that the join can finish. The join can't be skipped,
    // since the helper uses this function's variables.
    session.abort();
    helper.join();
    throw;
  }
  helper.join();
  if (failure)
    std::rethrow_exception(failure);
}

}  // namespace shared::web
