#include "shared/communication/AsyncPort.h"

#include <fcntl.h>
#include <poll.h>

#include <chrono>
#include <limits>
#include <mutex>
#include <optional>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>

#include "shared/Log.h"
#include "shared/NamedThread.h"

namespace shared::communication {

using boost::posix_time::time_duration;
using boost::system::error_code;
using boost::system::system_error;

namespace {

/// What is left of the time-out, as poll takes it.
int millisecondsLeft(const time_duration& timeout, std::chrono::steady_clock::time_point start) {
  if (timeout.is_special())
    return -1;
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  return static_cast<int>(
      std::clamp<std::int64_t>(timeout.total_milliseconds() - spent.count(), 0, std::numeric_limits<int>::max()));
}

}  // namespace

/// What lives from a start to the stop. Destroying the service drops whatever was pending on it.
// What the port holds from its start to its stop.
struct CAsyncPort::Running {
  std::vector<unsigned char> readBuffer;
  boost::asio::io_context service;
  boost::asio::steady_timer retryTimer{service};
  std::mutex linkMutex;
  boost::asio::posix::stream_descriptor link{service};
  std::optional<CNamedThread> thread;  // named after the thread that starts the port
};

CAsyncPort::CAsyncPort(const Texts& texts, const time_duration& connectRetryDelay)
    : m_texts(texts), m_connectRetryDelay(connectRetryDelay) {}

CAsyncPort::~CAsyncPort() = default;

void CAsyncPort::setReceiveBufferMaxSize(std::size_t size) {
  if (size == 0)
    throw exception::CInvalidParameter("receive buffer size");
  m_readSize = size;
}

void CAsyncPort::subscribeForConnectionEvents(event::CEventHandler& eventHandler, int eventId) {
  m_eventHandler = &eventHandler;
  m_eventId = eventId;
}

void CAsyncPort::setReceiveBufferHandler(boost::shared_ptr<IReceiveBufferHandler> handler) {
  m_receiveBufferHandler = std::move(handler);
}

void CAsyncPort::start() {
  if (m_running)
    return;
  m_running = std::make_unique<Running>();
  tryConnect();
  m_running->thread.emplace(
      CLog::getCurrentThreadName(), [this](const CStopRequest&) { service().run(); }, [this] { service().stop(); });
}

void CAsyncPort::stop() {
  if (!m_running)
    return;
  m_running->thread.reset();
  disconnect();
  m_running.reset();
}

bool CAsyncPort::isConnected() const {
  if (!m_running)
    return false;
  const std::lock_guard lock(m_running->linkMutex);
  return m_running->link.is_open();
}

void CAsyncPort::send(const CByteBuffer& buffer) {
  sendOrFail({reinterpret_cast<const char*>(buffer.begin()), buffer.size()});
}

void CAsyncPort::sendText(const std::string& text) {
  sendOrFail(text);
}

void CAsyncPort::flush() {
  if (m_receiveBufferHandler)
    m_receiveBufferHandler->flush();
}

void CAsyncPort::disconnect() {
  if (!m_running)
    return;
  try {
    const std::lock_guard lock(m_running->linkMutex);
    m_running->link.close();
  } catch (const system_error& error) {
    VIRELO_LOG(error) << m_texts.closeError << error.what();
  }
}

boost::asio::io_context& CAsyncPort::service() {
  return m_running->service;
}

void CAsyncPort::attach(int descriptor) {
  const std::lock_guard lock(m_running->linkMutex);
  m_running->link.assign(descriptor);
  m_running->link.non_blocking(true);
}

CFileDescriptor CAsyncPort::descriptor() const {
  if (!m_running)
    return CFileDescriptor();
  const std::lock_guard lock(m_running->linkMutex);
  return CFileDescriptor(::fcntl(m_running->link.native_handle(), F_DUPFD_CLOEXEC, 0));
}

void CAsyncPort::retryLater() {
  m_running->retryTimer.expires_after(std::chrono::microseconds(m_connectRetryDelay.total_microseconds()));
  m_running->retryTimer.async_wait([this](const error_code& cancelled) {
    if (!cancelled)
      tryConnect();
  });
}

void CAsyncPort::startRead() {
  const std::lock_guard lock(m_running->linkMutex);
  if (!m_running->link.is_open())
    return;
  m_running->readBuffer.resize(m_readSize);
  m_running->link.async_read_some(boost::asio::buffer(m_running->readBuffer),
                                  [this](const error_code& error, std::size_t count) { readCompleted(error, count); });
}

void CAsyncPort::notifyEventHandler(const Notification& notification) const {
  if (m_eventHandler)
    m_eventHandler->postEvent(m_eventId, boost::make_shared<Notification>(notification));
}

bool CAsyncPort::writeAll(int descriptor, std::string_view bytes, const time_duration& timeout,
                          ssize_t (*writeSome)(int, const void*, std::size_t)) {
  const auto start = std::chrono::steady_clock::now();
  while (!bytes.empty()) {
    const auto count = writeSome(descriptor, bytes.data(), bytes.size());
    if (count > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(count));
      continue;
    }
    if (count == 0)
      throw system_error(boost::asio::error::eof, "write");
    if (errno != EAGAIN && errno != EINTR)
      throw system_error(errno, boost::system::system_category(), "write");
    pollfd writable{descriptor, POLLOUT, 0};
    if (::poll(&writable, 1, millisecondsLeft(timeout, start)) == 0)
      return false;
  }
  return true;
}

void CAsyncPort::readCompleted(const error_code& error, std::size_t count) {
  if (!error) {
    if (m_receiveBufferHandler)
      m_receiveBufferHandler->push(CByteBuffer(m_running->readBuffer.data(), count));
    startRead();
  } else if (error != boost::asio::error::operation_aborted) {
    VIRELO_LOG(error) << m_texts.readError << error.message();
    disconnect();
    notifyEventHandler(describeReadError(error));
  }
}

void CAsyncPort::sendOrFail(std::string_view bytes) {
  try {
    sendBuffer(descriptor().get(), bytes);
  } catch (const system_error& error) {
    const std::string keyPrefix = m_texts.keyPrefix;
    if (error.code() == boost::asio::error::eof) {
      notifyEventHandler(Notification(keyPrefix + "connectionClosed"));
      throw CPortException(CPortException::kConnectionClosed, error.what());
    }
    VIRELO_LOG(error) << m_texts.sendError << error.what();
    disconnect();
    notifyEventHandler(Notification(keyPrefix + "connectionError"));
    throw CPortException(CPortException::kConnectionError, error.what());
  }
}

}  // namespace shared::communication
