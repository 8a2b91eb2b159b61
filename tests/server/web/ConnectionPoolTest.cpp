#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include <Poco/Net/NetException.h>
#include <gtest/gtest.h>

#include "server/web/poco/ConnectionPool.h"
#include "support/Expectations.h"

namespace web::poco {
namespace {

using namespace std::chrono_literals;
using Poco::Net::StreamSocket;

constexpr std::string_view kRequest = "GET / HTTP/1.0\r\n\r\n";

void send(StreamSocket& client, std::string_view bytes) {
  client.sendBytes(bytes.data(), static_cast<int>(bytes.size()));
}

// True when the server has closed the connection, as a client sees it.
bool isClosed(StreamSocket& client) {
  client.setReceiveTimeout(Poco::Timespan(10, 0));
  char byte = 0;
  try {
    return client.receiveBytes(&byte, 1) == 0;
  } catch (const Poco::Net::ConnectionResetException&) {
    return true;
  }
}

class ConnectionPool : public testing::Test {
protected:
  static constexpr int kMaximum = 30;

  struct Presence {
    explicit Presence(std::atomic<int>& counter) : count(counter) { ++count; }
    ~Presence() { --count; }
    std::atomic<int>& count;
  };

  static ConnectionLimits limits() {
    ConnectionLimits limits;
    limits.maximumBodySize = 5;
    limits.requestDeadline = 1s;
    limits.maximumPending = 2 * kMaximum;
    return limits;
  }

  // Keeps what it was given, and holds the worker until the client goes.
  void serveUntilClosed(StreamSocket socket) {
    thread_local const Presence worker(m_workers);
    const Presence connection(m_served);
    std::string received;
    char block[64];
    while (const auto size = socket.receiveBytes(block, sizeof block))
      received.append(block, static_cast<std::size_t>(size));
    const std::lock_guard lock(m_mutex);
    m_received.push_back(received);
  }

  StreamSocket connect() const { return StreamSocket(m_listener.address()); }

  std::vector<StreamSocket> fill() {
    m_pool.start();
    std::vector<StreamSocket> clients;
    while (clients.size() < kMaximum) {
      send(clients.emplace_back(connect()), kRequest);
    }
    EXPECT_TRUE(support::eventually([this] { return m_served == kMaximum; }));
    return clients;
  }

  std::atomic<int> m_workers{0};
  std::atomic<int> m_served{0};
  std::mutex m_mutex;
  std::vector<std::string> m_received;  // guarded by m_mutex
  Poco::Net::ServerSocket m_listener{Poco::Net::SocketAddress("127.0.0.1", 0)};
  CConnectionPool m_pool{m_listener, kMaximum, [this](const StreamSocket& socket) { serveUntilClosed(socket); },
                         limits()};
};

TEST_F(ConnectionPool, ServesTheOverflowOnceAWorkerIsFreeAndShrinksAfterwards) {
  auto clients = fill();
  auto waiting = connect();
  send(waiting, kRequest);
  waiting.shutdownSend();

  clients.pop_back();
  EXPECT_TRUE(isClosed(waiting));
  EXPECT_EQ(m_workers, kMaximum);

  clients.clear();
  EXPECT_TRUE(support::eventually([this] { return m_served == 0 && m_workers <= kMaximum / 2; }));
  EXPECT_GT(m_workers, 0);
}

TEST_F(ConnectionPool, GivesAWorkerTheWholeRequestAndNoClientThatIsStillSending) {
  m_pool.start();
  auto silent = connect();
  auto trickling = connect();
  auto sending = connect();
  send(trickling, "GET / HTTP/1.1\r\n");
  send(sending, "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nab");

  const auto start = std::chrono::steady_clock::now();
  send(sending, "cde");
  sending.shutdownSend();
  EXPECT_TRUE(isClosed(sending));
  send(trickling, "Host: x\r\n");
  EXPECT_TRUE(isClosed(silent));
  EXPECT_TRUE(isClosed(trickling));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);

  const std::lock_guard lock(m_mutex);
  EXPECT_EQ(m_received, std::vector<std::string>{"POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nabcde"});
}

TEST_F(ConnectionPool, ClosesOneOfThoseThatWaitWhenTooManyDo) {
  m_pool.start();
  std::vector<StreamSocket> clients;
  for (std::size_t count = 0; count <= limits().maximumPending; ++count)
    send(clients.emplace_back(connect()), "G");

  // The server sends them nothing: a client that can read has been closed.
  const auto closed = [&clients] {
    return std::count_if(clients.begin(), clients.end(),
                         [](auto& client) { return client.poll(Poco::Timespan(0), Poco::Net::Socket::SELECT_READ); });
  };
  EXPECT_TRUE(support::eventually([&] { return closed() > 0; }));
  EXPECT_EQ(closed(), 1);
}

// The only worker waits in accept when the poller completes the request: another must serve it.
TEST_F(ConnectionPool, ServesARequestThatCameSlowlyWhileEveryWorkerWaitsToAccept) {
  Poco::Net::ServerSocket listener(Poco::Net::SocketAddress("127.0.0.1", 0));
  std::atomic<int> served{0};
  CConnectionPool pool(
      listener, 1, [&served](const StreamSocket&) { ++served; }, limits());
  pool.start();

  StreamSocket client(listener.address());
  send(client, "GET / HTTP/1.0\r\n");
  EXPECT_FALSE(client.poll(Poco::Timespan(0, 200'000), Poco::Net::Socket::SELECT_READ));
  send(client, "\r\n");
  EXPECT_TRUE(isClosed(client));
  EXPECT_EQ(served, 1);
}

TEST_F(ConnectionPool, StopEndsEveryConnectionAndWorker) {
  const auto address = m_listener.address();
  const auto clients = fill();
  const auto waiting = connect();

  m_pool.stop();

  EXPECT_EQ(m_served, 0);
  EXPECT_EQ(m_workers, 0);
  EXPECT_THROW(StreamSocket{address}, Poco::IOException);
}

}  // namespace
}  // namespace web::poco
