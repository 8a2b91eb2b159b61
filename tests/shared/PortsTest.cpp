#include <fcntl.h>

#include <cstdlib>
#include <future>

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <boost/filesystem/operations.hpp>
#include <gmock/gmock.h>

#include "shared/communication/AsyncSerialPort.h"
#include "shared/communication/AsyncTcpClient.h"
#include "shared/communication/BufferLoggers.h"
#include "support/Expectations.h"
#include "support/LogCapture.h"
#include "support/TempFolder.h"

namespace shared::communication {
namespace {

using boost::posix_time::milliseconds;
using testing::ElementsAre;
using Option = CAsyncSerialPort::Option;

constexpr int kEventId = 7;
const boost::posix_time::seconds kLimit(30);
const milliseconds kRetryDelay(5);

CByteBuffer bytesOf(const std::string& text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

class Ports : public testing::Test {
protected:
  void start(IAsyncPort& port) {
    port.subscribeForConnectionEvents(notifications, kEventId);
    port.setReceiveBufferHandler(boost::make_shared<CEOFReceiveBufferHandler>(messages, kEventId, '\n'));
    port.start();
  }

  CAsyncPortConnectionNotification nextNotification() {
    EXPECT_EQ(notifications.waitForEvents(kLimit), kEventId);
    return *notifications.getEventData<boost::shared_ptr<CAsyncPortConnectionNotification>>();
  }

  std::string nextMessage(const boost::posix_time::time_duration& limit = kLimit) {
    if (messages.waitForEvents(limit) != kEventId)
      return "<none>";
    const auto message = messages.getEventData<const CByteBuffer>();
    return {message.begin(), message.end()};
  }

  support::CLogCapture log;
  event::CEventHandler notifications;
  event::CEventHandler messages;
};

TEST_F(Ports, HandlersPostEveryCompleteMessageOfABurst) {
  CFixedSizeReceiveBufferHandler fixed(messages, kEventId, 4);
  fixed.push(bytesOf("0123456789"));
  EXPECT_FALSE(fixed.isComplete());
  EXPECT_THROW(fixed.popNextMessage(), exception::CException);
  fixed.push(bytesOf("ab"));

  CEOFReceiveBufferHandler framed(messages, kEventId, '\xfe');
  framed.push(bytesOf("G\xfeH\xfe dropped"));
  framed.flush();
  framed.push(bytesOf("I\xfe rest"));
  EXPECT_EQ(framed.popNextMessage()->size(), 5U);

  for (const auto* expected : {"0123", "4567", "89ab", "G\xfe", "H\xfe", "I\xfe", "<none>"})
    EXPECT_EQ(nextMessage(boost::posix_time::min_date_time), expected);
  EXPECT_THROW(CFixedSizeReceiveBufferHandler(messages, kEventId, 0), exception::CException);
}

TEST_F(Ports, LoggersDumpAtTheirLevel) {
  CBufferLogger("debug").logReceived(bytesOf("\x01\xab"));
  CAsciiBufferLogger("Debug").logSent(bytesOf("OK\r\n\x1f\x7f\x80"));

  EXPECT_THAT(log.texts(),
              ElementsAre("Virelo <<< 01 ab ",
                          "CAsciiBufferLeveledLogger : unsupported log level Debug, will use information level",
                          "Virelo >>> OK<cr><lf><us><del>\x80"));
  EXPECT_EQ(log.lines().front().priority, LogPriority::debug);
  EXPECT_EQ(log.lines().back().priority, LogPriority::information);
}

TEST(Buffers, StayWithinTheirSize) {
  CStringBuffer text = CStringBuffer::fromZeroTerminated(bytesOf(std::string("ab\0c", 4)));
  EXPECT_THAT(std::string(std::as_const(text).begin(), text.end()), "ab");
  EXPECT_THROW(text[2], Poco::AssertionViolationException);
  text = std::string("longer");
  EXPECT_EQ(CStringBuffer::fromZeroTerminated(text).size(), 6U);
}

/// The far end is the master of a pseudo-terminal.
class SerialPort : public Ports {
protected:
  SerialPort() { ::unlockpt(master.get()); }

  void plugIn() const { boost::filesystem::create_symlink(::ptsname(master.get()), device); }

  CAsyncSerialPort makePort(Option::flow_control::type flow = Option::flow_control::none, bool flushAtConnect = false,
                            Option::stop_bits::type stopBits = Option::stop_bits::one) const {
    return {device,
            Option::baud_rate(9600),
            Option::parity(),
            Option::character_size(8),
            Option::stop_bits(stopBits),
            Option::flow_control(flow),
            kRetryDelay,
            flushAtConnect};
  }

  void deviceSays(const std::string& text) const {
    ASSERT_EQ(::write(master.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

  support::CTempFolder folder;
  const std::string device = (folder / "tty").string();
  CFileDescriptor master{::posix_openpt(O_RDWR | O_NOCTTY)};
};

TEST_F(SerialPort, RetriesUntilTheDeviceAppearsThenTalks) {
  auto port = makePort();
  port.setReceiveBufferMaxSize(2);
  start(port);
  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto failure = nextNotification();
    EXPECT_EQ(failure.getErrorMessageKey(), "asyncPort.serial.failToOpen");
    EXPECT_EQ(failure.getErrorMessageParameters().at("port"), device);
  }

  plugIn();
  ASSERT_TRUE(support::eventually([&] { return nextNotification().isConnected(); }));
  deviceSays("hello\n");
  EXPECT_EQ(nextMessage(), "hello\n");

  port.sendText("abc");
  char received[8] = {};
  EXPECT_EQ(::read(master.get(), received, sizeof received), 3);
  EXPECT_STREQ(received, "abc");
}

TEST_F(SerialPort, AFailedOptionLeavesItClosed) {
  plugIn();
  auto port = makePort(Option::flow_control::none, false, Option::stop_bits::onepointfive);
  start(port);

  EXPECT_FALSE(nextNotification().isConnected());
  EXPECT_FALSE(nextNotification().isConnected());
  EXPECT_FALSE(port.isConnected());
}

TEST_F(SerialPort, FlushesAtConnect) {
  plugIn();
  deviceSays("stale\n");
  auto port = makePort(Option::flow_control::none, /*flushAtConnect*/ true);
  start(port);

  ASSERT_TRUE(nextNotification().isConnected());
  deviceSays("fresh\n");
  EXPECT_EQ(nextMessage(), "fresh\n");
}

TEST_F(SerialPort, ATimedSendGivesUpOnAStuckPeerButReportsALostOne) {
  plugIn();
  auto port = makePort(Option::flow_control::hardware);
  port.setWriteTimeout(milliseconds(20));
  start(port);
  ASSERT_TRUE(nextNotification().isConnected());

  port.sendText(std::string(1 << 20, 'x'));
  EXPECT_TRUE(log.contains(" : Fail to send data on serial port, timeout"));
  deviceSays("alive\n");
  EXPECT_EQ(nextMessage(), "alive\n");

  master.close();
  const auto lost = nextNotification();
  EXPECT_EQ(lost.getErrorMessageKey(), "asyncPort.serial.error");
  EXPECT_EQ(lost.getErrorMessageParameters().count("code"), 1U);
  EXPECT_FALSE(port.isConnected());
  EXPECT_THAT(support::messageOf<CPortException>([&] { port.sendText("x"); }),
              testing::StartsWith("connection error, "));
  EXPECT_EQ(nextNotification().getErrorMessageKey(), "asyncPort.serial.connectionError");
}

class TcpClient : public Ports {
protected:
  static Poco::Net::ServerSocket bound() {
    Poco::Net::ServerSocket socket;
    socket.bind(Poco::Net::SocketAddress("127.0.0.1", 0));
    return socket;
  }

  Poco::Net::ServerSocket server = bound();
  CAsyncTcpClient client{"127.0.0.1", std::to_string(server.address().port()), kRetryDelay};
};

TEST_F(TcpClient, RetriesSilentlyThenSendsEveryByte) {
  start(client);
  EXPECT_EQ(notifications.waitForEvents(kRetryDelay * 10), event::CEventHandler::kTimeout);
  EXPECT_FALSE(client.isConnected());

  server.listen();
  auto peer = server.acceptConnection();
  ASSERT_TRUE(nextNotification().isConnected());
  peer.sendBytes("hi\n", 3);
  EXPECT_EQ(nextMessage(), "hi\n");

  constexpr std::size_t kMoreThanASocketHolds = 16 << 20;
  auto received = std::async(std::launch::async, [&] {
    std::vector<char> block(1 << 16);
    std::size_t total = 0;
    while (const int count = peer.receiveBytes(block.data(), static_cast<int>(block.size())))
      total += count;
    return total;
  });
  client.send(CByteBuffer(kMoreThanASocketHolds));
  client.stop();
  EXPECT_EQ(received.get(), kMoreThanASocketHolds);
}

TEST_F(TcpClient, ALostLinkStaysLostUntilARestart) {
  server.listen();
  start(client);
  server.acceptConnection().close();

  EXPECT_TRUE(nextNotification().isConnected());
  EXPECT_EQ(nextNotification().getErrorMessageKey(), "asyncPort.tcp.operationAborted");
  EXPECT_TRUE(log.contains("Socket read error : End of file"));
  EXPECT_THROW(client.sendText("x"), CPortException);
  EXPECT_EQ(nextNotification().getErrorMessageKey(), "asyncPort.tcp.connectionError");
  EXPECT_EQ(notifications.waitForEvents(kRetryDelay * 10), event::CEventHandler::kTimeout);

  client.stop();
  client.start();
  EXPECT_TRUE(nextNotification().isConnected());
}

}  // namespace
}  // namespace shared::communication
