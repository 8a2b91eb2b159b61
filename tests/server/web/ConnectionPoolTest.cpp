#include <atomic>
#include <vector>

#include <gtest/gtest.h>

#include "server/web/poco/ConnectionPool.h"
#include "support/Expectations.h"

namespace web::poco {
namespace {

using Poco::Net::StreamSocket;

class ConnectionPool : public testing::Test {
protected:
  static constexpr int kMaximum = 30;

  struct Presence {
    explicit Presence(std::atomic<int>& counter) : count(counter) { ++count; }
    ~Presence() { --count; }
    std::atomic<int>& count;
  };

  void serveUntilClosed(StreamSocket socket) {
    thread_local const Presence worker(m_workers);
    const Presence connection(m_served);
    char byte = 0;
    socket.receiveBytes(&byte, 1);
  }

  std::vector<StreamSocket> fill() {
    m_pool.start();
    std::vector<StreamSocket> clients;
    while (clients.size() < kMaximum)
      clients.emplace_back(m_listener.address());
    EXPECT_TRUE(support::eventually([this] { return m_served == kMaximum; }));
    return clients;
  }

  std::atomic<int> m_workers{0};
  std::atomic<int> m_served{0};
  Poco::Net::ServerSocket m_listener{Poco::Net::SocketAddress("127.0.0.1", 0)};
  CConnectionPool m_pool{m_listener, kMaximum, [this](const StreamSocket& socket) { serveUntilClosed(socket); }};
};

TEST_F(ConnectionPool, ServesTheOverflowOnceAWorkerIsFreeAndShrinksAfterwards) {
  auto clients = fill();
  StreamSocket waiting(m_listener.address());
  waiting.shutdownSend();

  clients.pop_back();
  char byte = 0;
  EXPECT_EQ(waiting.receiveBytes(&byte, 1), 0);
  EXPECT_EQ(m_workers, kMaximum);

  clients.clear();
  EXPECT_TRUE(support::eventually([this] { return m_served == 0 && m_workers <= kMaximum / 2; }));
  EXPECT_GT(m_workers, 0);
}

TEST_F(ConnectionPool, StopEndsEveryConnectionAndWorker) {
  const auto address = m_listener.address();
  const auto clients = fill();

  m_pool.stop();

  EXPECT_EQ(m_served, 0);
  EXPECT_EQ(m_workers, 0);
  EXPECT_THROW(StreamSocket{address}, Poco::IOException);
}

}  // namespace
}  // namespace web::poco
