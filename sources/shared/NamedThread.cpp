#include "shared/NamedThread.h"

#include "shared/Log.h"
#include "shared/exception/Exception.h"

namespace shared {

bool CStopRequest::isRequested() const {
  const std::lock_guard lock(m_mutex);
  return m_requested;
}

bool CStopRequest::waitFor(std::chrono::steady_clock::duration duration) const {
  return waitUntil(std::chrono::steady_clock::now() + duration);
}

bool CStopRequest::waitUntil(std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock lock(m_mutex);
  return m_changed.wait_until(lock, deadline, [this] { return m_requested; });
}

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
    const std::lock_guard lock(m_stopRequest.m_mutex);
    m_stopRequest.m_requested = true;
  }
  m_stopRequest.m_changed.notify_all();
  if (m_wake)
    m_wake();
}

bool CNamedThread::stop(std::chrono::steady_clock::duration bound) {
  requestStop();
  {
    std::unique_lock lock(m_stopRequest.m_mutex);
    if (!m_stopRequest.m_changed.wait_for(lock, bound, [this] { return m_stopRequest.m_ended; }))
      return false;
  }
  if (m_thread.joinable())
    m_thread.join();  // the body has returned: this is at once
  return true;
}

void CNamedThread::run(const Body& body) {
  CLog::setThreadName(m_name);
  try {
    body(m_stopRequest);
  } catch (const std::exception& error) {
    VIRELO_LOG(error) << "Thread " << m_name << " ended by an exception : " << exception::describe(error);
  }
  const std::lock_guard lock(m_stopRequest.m_mutex);
  m_stopRequest.m_ended = true;
  m_stopRequest.m_changed.notify_all();
}

}  // namespace shared
