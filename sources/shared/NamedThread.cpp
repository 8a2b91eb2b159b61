/*
 * Ends threads cooperatively: requestStop() sets a flag that the waits of CStopRequest see through
 * one mutex and condition variable, and run() uses the same pair to report the end of the body to
 * stop(). A thread-local pointer names the request that the current thread's stop points obey, so
 * that pause() and throwIfRequested(), deep in a call, need no parameter. They leave by CStopped,
 * which run() swallows.
 */
#include "shared/NamedThread.h"

#include <algorithm>

#include "shared/Log.h"
#include "shared/exception/Exception.h"

namespace shared {
namespace {

thread_local const CStopRequest* t_stopPoints = nullptr;

}  // namespace

bool CStopRequest::waitFor(std::chrono::steady_clock::duration duration) const {
  return waitUntil(std::chrono::steady_clock::now() + duration);
}

bool CStopRequest::waitUntil(std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock lock(m_mutex);
  return m_changed.wait_until(lock, deadline, [this] { return isRequested(); });
}

// Saves the outer request, so that nested stop points work as a stack; the inner one must end
// first.
CStopRequest::CStopPoints::CStopPoints(const CStopRequest& request) : m_previous(t_stopPoints) {
  t_stopPoints = &request;
}

CStopRequest::CStopPoints::~CStopPoints() {
  t_stopPoints = m_previous;
}

// A request made before this registration does not call the wake, so the caller's own wait has to
// check isRequested() too.
CStopRequest::CWake::CWake(std::function<void()> wake) : m_request(t_stopPoints), m_wake(std::move(wake)) {
  if (!m_request)
    return;
  const std::lock_guard lock(m_request->m_mutex);
  m_request->m_wakes.push_back(&m_wake);
}

CStopRequest::CWake::~CWake() {
  if (!m_request)
    return;
  // Blocks while requestStop() runs the wakes, so that none is called once its CWake is gone.
  const std::lock_guard lock(m_request->m_mutex);
  auto& wakes = m_request->m_wakes;
  wakes.erase(std::find(wakes.begin(), wakes.end(), &m_wake));
}

const CStopRequest* CStopRequest::ofThisThread() {
  return t_stopPoints;
}

void CStopRequest::throwIfRequested() {
  if (t_stopPoints && t_stopPoints->isRequested())
    throw CStopped();
}

void CStopRequest::pause(std::chrono::steady_clock::duration duration) {
  if (!t_stopPoints) {
    std::this_thread::sleep_for(duration);
    return;
  }
  if (t_stopPoints->waitFor(duration))
    throw CStopped();
}

// m_thread is the last member, so what run() reads is built before the thread starts.
CNamedThread::CNamedThread(std::string name, Body body, std::function<void()> wake)
    : m_name(std::move(name)), m_wake(std::move(wake)), m_thread([this, body = std::move(body)] { run(body); }) {}

CNamedThread::~CNamedThread() {
  if (!stop(kPatience)) {
    VIRELO_LOG(warning) << "Thread " << m_name << " has not ended " << kPatience.count()
                        << " s after its stop request, and is waited for";
  }
  if (m_thread.joinable())
    m_thread.join();
}

void CNamedThread::requestStop() {
  {
    // Set under the mutex, or a waiter that has just found the flag unset could miss the
    // notification and sleep on to its deadline.
    const std::lock_guard lock(m_stopRequest.m_mutex);
    m_stopRequest.m_requested = true;
    for (const auto* wake : m_stopRequest.m_wakes)
      (*wake)();
  }
  m_stopRequest.m_changed.notify_all();
  if (m_wake)
    m_wake();
}

bool CNamedThread::stop(std::chrono::steady_clock::duration bound) {
  requestStop();
  {
    std::unique_lock lock(m_stopRequest.m_mutex);
    // An earlier end counts too, so a later call, such as the destructor's after stop(), does not
    // wait again.
    if (!m_stopRequest.m_changed.wait_for(lock, bound, [this] { return m_stopRequest.m_ended; }))
      return false;
  }
  if (m_thread.joinable())
    m_thread.join();  // the body has returned: this is at once
  return true;
}

void CNamedThread::join() {
  if (m_thread.joinable())
    m_thread.join();
}

bool CNamedThread::stopLogged(std::chrono::steady_clock::duration bound) {
  VIRELO_LOG(information) << "Stopping thread " << m_name;
  if (stop(bound))
    return true;
  VIRELO_LOG(warning) << "Stopping thread " << m_name << " fails : timeout. It is waited for at the end.";
  return false;
}

void CNamedThread::run(const Body& body) {
  CLog::setThreadName(m_name);
  try {
    body(m_stopRequest);
  } catch (const CStopped&) {
    // The usual end of a body whose waits are stop points.
  } catch (const std::exception& error) {
    VIRELO_LOG(error) << "Thread " << m_name << " ended by an exception : " << exception::describe(error);
  }
  const std::lock_guard lock(m_stopRequest.m_mutex);
  m_stopRequest.m_ended = true;
  m_stopRequest.m_changed.notify_all();
}

}  // namespace shared
