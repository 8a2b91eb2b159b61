#include "shared/ThreadBase.h"

#include <condition_variable>
#include <optional>
#include <utility>

#include <boost/thread/thread_only.hpp>

#include "shared/Log.h"
#include "shared/exception/Exception.h"

namespace shared {

/// One thread from its start to its end, shared between that thread and its owner.
class CThreadBase::CStartedThread {
public:
  static std::shared_ptr<CStartedThread> start(CThreadBase& owner) {
    auto started = std::make_shared<CStartedThread>();
    const std::lock_guard lock(started->m_mutex);
    started->m_thread = boost::thread([started, &owner]() mutable {
      owner.doWorkInternal();
      std::exchange(started, nullptr)->end();
    });
    return started;
  }

  void interrupt() {
    const std::lock_guard lock(m_mutex);
    m_thread.interrupt();
  }

  /// Unlike Boost's join this is no interruption point, so a thread that is being stopped can still stop others.
  bool join(std::optional<std::chrono::milliseconds> timeout) {
    std::unique_lock lock(m_mutex);
    if (m_thread.get_id() == boost::this_thread::get_id()) {
      if (m_ended)  // the thread is destroying the owner that it has kept alive
        return true;
      throw boost::thread_resource_error(boost::system::errc::resource_deadlock_would_occur,
                                         "boost thread: trying joining itself");
    }

    const auto hasEnded = [this] { return m_ended; };
    if (!timeout)
      m_hasEnded.wait(lock, hasEnded);
    else if (!m_hasEnded.wait_for(lock, *timeout, hasEnded))
      return false;

    auto thread = std::move(m_thread);
    lock.unlock();
    const boost::this_thread::disable_interruption noInterruption;
    if (thread.joinable())
      thread.join();
    return true;
  }

  void keepAlive(const boost::shared_ptr<CThreadBase>& owner) {
    const std::lock_guard lock(m_mutex);
    if (!m_ended)
      m_keptOwner = owner;
  }

private:
  void end() {
    boost::shared_ptr<CThreadBase> keptOwner;
    const std::lock_guard lock(m_mutex);
    keptOwner.swap(m_keptOwner);
    m_ended = true;
    m_hasEnded.notify_all();
  }

  std::mutex m_mutex;  // guards the members below
  std::condition_variable m_hasEnded;
  bool m_ended = false;
  boost::thread m_thread;
  boost::shared_ptr<CThreadBase> m_keptOwner;
};

CThreadBase::CThreadBase(std::string threadName, bool rethrowExceptions, std::chrono::milliseconds stopTimeout)
    : m_threadName(std::move(threadName)), m_rethrowExceptions(rethrowExceptions), m_stopTimeout(stopTimeout) {}

CThreadBase::~CThreadBase() {
  stopAndJoin();
}

void CThreadBase::start() {
  const std::lock_guard lock(m_mutex);
  m_thread = CStartedThread::start(*this);
}

void CThreadBase::requestToStop() {
  m_stopRequested = true;
  if (const auto started = startedThread())
    started->interrupt();
}

void CThreadBase::stop() {
  const auto started = startedThread();
  if (!started)
    return;

  VIRELO_LOG(information) << "Stopping thread " << m_threadName;
  requestToStop();
  if (started->join(m_stopTimeout)) {
    const std::lock_guard lock(m_mutex);
    m_thread.reset();
    return;
  }
  VIRELO_LOG(warning) << "Stopping thread " << m_threadName << " fails : timeout. Force kill.";
  started->keepAlive(weak_from_this().lock());
}

bool CThreadBase::waitForStop(int seconds) {
  const auto started = startedThread();
  if (seconds != 0)
    return !started || started->join(std::chrono::seconds(seconds));

  if (started)
    started->join(std::nullopt);
  m_stopRequested = false;
  return true;
}

void CThreadBase::stopAndJoin() {
  CThreadBase::stop();
  if (const auto started = startedThread()) {
    started->join(std::nullopt);
    const std::lock_guard lock(m_mutex);
    m_thread.reset();
  }
}

std::shared_ptr<CThreadBase::CStartedThread> CThreadBase::startedThread() const {
  const std::lock_guard lock(m_mutex);
  return m_thread;
}

void CThreadBase::doWorkInternal() {
  CLog::setThreadName(m_threadName);
  try {
    doWork();
  } catch (const boost::thread_interrupted&) {
    // The usual way to end.
  } catch (const std::exception& error) {
    VIRELO_LOG(error) << "Thread " << m_threadName << " ended by an exception : " << exception::describe(error);
    if (m_rethrowExceptions)
      throw;
  } catch (...) {
    VIRELO_LOG(error) << "Thread " << m_threadName << " ended by an unknown exception";
    if (m_rethrowExceptions)
      throw;
  }
}

}  // namespace shared
