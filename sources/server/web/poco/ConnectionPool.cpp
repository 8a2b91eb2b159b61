#include "server/web/poco/ConnectionPool.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <chrono>
#include <csignal>
#include <system_error>
#include <utility>

#include "server/web/poco/Descriptor.h"
#include "shared/Log.h"
#include "shared/exception/Exception.h"

namespace web::poco {
namespace {

// As many as a browser and a few scripts keep busy, so that their requests don't each pay for a thread.
constexpr std::size_t kSpareWorkers = 10;

constexpr std::chrono::milliseconds kPauseAfterFailure(100);

// Writing to a client that has gone must fail, not end the process.
void blockBrokenPipeSignal() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

void abortConnection(int descriptor) {
  const linger dontLinger{};
  ::setsockopt(descriptor, SOL_SOCKET, SO_LINGER, &dontLinger, sizeof dontLinger);
  ::shutdown(descriptor, SHUT_RDWR);
}

}  // namespace

CConnectionPool::CConnectionPool(const Poco::Net::ServerSocket& listener, std::size_t maximumWorkers, Serve serve)
    : m_listener(listener), m_maximumWorkers(maximumWorkers), m_serve(std::move(serve)) {}

CConnectionPool::~CConnectionPool() {
  stop();
}

void CConnectionPool::start() {
  const std::lock_guard lock(m_mutex);
  addWorker();
}

void CConnectionPool::stop() {
  std::unique_lock lock(m_mutex);
  m_isStopping = true;
  ::shutdown(m_listener.impl()->sockfd(), SHUT_RDWR);  // wakes those in accept()
  for (const int descriptor : m_connections)
    abortConnection(descriptor);
  m_changed.notify_all();

  m_changed.wait(lock, [this] { return m_workers.empty(); });
  auto last = std::move(m_lastRetired);
  lock.unlock();
  if (last.joinable())
    last.join();
}

void CConnectionPool::addWorker() {
  Workers added(1);
  added.front() = std::thread(&CConnectionPool::work, this, added.begin());
  m_workers.splice(m_workers.end(), added);
  ++m_acceptingWorkers;
}

void CConnectionPool::work(Workers::iterator self) {
  blockBrokenPipeSignal();
  do {
    shared::CLog::setThreadName("Web server");
    try {
      serveNextConnection();
    } catch (const std::exception& exception) {
      std::unique_lock lock(m_mutex);
      --m_acceptingWorkers;
      if (!m_isStopping)
        VIRELO_LOG(error) << "Fail to accept a web connection : " << shared::exception::describe(exception);
      m_changed.wait_for(lock, kPauseAfterFailure, [this] { return m_isStopping; });
    }
  } while (!retireIfNotNeeded(self));
}

void CConnectionPool::serveNextConnection() {
  auto socket = m_listener.acceptConnection();
  socket.setNoDelay(true);

  // POCO closes its descriptor when it sees fit, and the number is then reused: stop needs one that stays this
  // socket's.
  const CDescriptor descriptor(::fcntl(socket.impl()->sockfd(), F_DUPFD_CLOEXEC, 0));
  if (!beginConnection(descriptor.get()))
    return;
  m_serve(socket);
  endConnection(descriptor.get());
}

bool CConnectionPool::beginConnection(int descriptor) {
  const std::lock_guard lock(m_mutex);
  if (m_isStopping)
    return false;

  m_connections.insert(descriptor);
  --m_acceptingWorkers;
  try {
    if (m_acceptingWorkers == 0 && m_workers.size() < m_maximumWorkers)
      addWorker();
  } catch (const std::system_error& error) {
    VIRELO_LOG(warning) << "Fail to start another web server thread : " << error.what();
  }
  return true;
}

void CConnectionPool::endConnection(int descriptor) {
  const std::lock_guard lock(m_mutex);
  m_connections.erase(descriptor);
}

bool CConnectionPool::retireIfNotNeeded(Workers::iterator self) {
  std::unique_lock lock(m_mutex);
  if (!m_isStopping && m_acceptingWorkers < kSpareWorkers) {
    ++m_acceptingWorkers;
    return false;
  }

  auto previous = std::exchange(m_lastRetired, std::move(*self));
  m_workers.erase(self);
  m_changed.notify_all();
  lock.unlock();
  if (previous.joinable())
    previous.join();
  return true;
}

}  // namespace web::poco
