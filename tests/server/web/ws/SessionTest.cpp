#include <sys/socket.h>

#include <optional>

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/WebSocket.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../Loopback.h"
#include "ClientFrames.h"
#include "server/database/entities/Entities.h"
#include "server/notification/acquisition/Notification.h"
#include "server/notification/summary/Notification.h"
#include "server/task/InstanceSnapshot.h"
#include "server/web/ws/Session.h"
#include "shared/ServiceLocator.h"
#include "support/Expectations.h"
#include "support/LogCapture.h"

namespace web::ws {
namespace {

using namespace std::chrono_literals;
namespace entities = database::entities;
using notification::CHelpers;
using notification::change::EChangeType;
using Poco::Net::WebSocket;
using shared::CDataContainer;
using test::clientFrame;
using test::closeFrame;
using test::textFrame;
using testing::StartsWith;

template <typename Record>
boost::shared_ptr<Record> record(const std::string& json) {
  return CDataContainer(json).get<boost::shared_ptr<Record>>();
}

void postAcquisition(int keywordId, const std::string& value) {
  const auto acquisition = record<entities::CAcquisition>(R"({"date": "20200102T030405"})");
  acquisition->keywordId = keywordId;
  acquisition->value = value;
  CHelpers::postNotification(boost::make_shared<notification::acquisition::CNotification>(keywordId, acquisition));
}

// Of a megabyte, many times the bound of what may wait for a client.
void postLargeEvent(char filling) {
  const auto event = record<entities::CEventLogger>(R"({"id": 9, "date": "20200102T030405", "code": "Updated"})");
  event->what = std::string(1024 * 1024, filling);
  CHelpers::postNotification(event);
}

bool isLargeEvent(const std::string& frame, char filling) {
  return frame.size() > 1024 * 1024 &&
         CDataContainer(frame).get<std::string>("what") == std::string(1024 * 1024, filling);
}

struct FailedRun : task::IInstance {
  std::string getGuid() const override { return "1-2"; }
  std::optional<float> getProgression() const override { return progression; }
  std::string getMessage() const override { return "task.started"; }
  std::string getException() const override { return "oops"; }
  task::ETaskStatus getStatus() const override { return task::ETaskStatus::kFail; }
  std::string getName() const override { return "backup"; }
  CDataContainer getTaskData() const override { return CDataContainer(R"({"a": 1})"); }
  boost::posix_time::ptime getCreationDate() const override { return {}; }

  std::optional<float> progression;
};

/// Speaks the protocol byte by byte, to send what a library would not.
class CRawClient {
public:
  struct Frame {
    int opcode;  // -1 once the connection has ended
    std::string payload;
  };

  /// A small buffer makes the server's sending stall at once, or the client's.
  explicit CRawClient(const Poco::Net::SocketAddress& server, int receiveBuffer = 0, int sendBuffer = 0)
      : m_socket(Poco::Net::SocketAddress::IPv4) {
    if (receiveBuffer > 0)
      m_socket.setReceiveBufferSize(receiveBuffer);
    if (sendBuffer > 0)
      m_socket.setSendBufferSize(sendBuffer);
    m_socket.connect(server);
    m_socket.setReceiveTimeout(Poco::Timespan(10, 0));
    send(
        "GET /ws HTTP/1.1\r\nHost: localhost\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
        "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
    std::string head;
    while (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0)
      head += read(1);
    EXPECT_THAT(head, StartsWith("HTTP/1.1 101"));
    EXPECT_THAT(receive().payload, StartsWith(R"({"type":"TimeNotification")"));
  }

  /// False once the server has closed, or when the bytes wait for room longer than the sending's timeout.
  bool send(const std::string& bytes) {
    const auto sent = ::send(m_socket.impl()->sockfd(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    return sent == static_cast<ssize_t>(bytes.size());
  }

  void setSendTimeout(std::chrono::seconds timeout) {
    m_socket.setSendTimeout(Poco::Timespan(static_cast<long>(timeout.count()), 0));
  }

  Frame receive() {
    const auto head = read(2);
    if (head.size() < 2)
      return {-1, {}};
    std::size_t size = static_cast<unsigned char>(head[1]) & 0x7F;
    if (size >= 126) {
      const auto length = read(size == 126 ? 2 : 8);
      size = 0;
      for (const auto byte : length)
        size = size << 8 | static_cast<unsigned char>(byte);
    }
    return {static_cast<unsigned char>(head[0]) & 0x0F, read(size)};
  }

  /// Of the stream, whatever frames they belong to.
  std::string read(std::size_t size) {
    std::string bytes(size, '\0');
    std::size_t received = 0;
    try {
      while (received < size) {
        const int count = m_socket.receiveBytes(&bytes[received], static_cast<int>(size - received));
        if (count <= 0)
          break;
        received += static_cast<std::size_t>(count);
      }
    } catch (const Poco::TimeoutException&) {
      ADD_FAILURE() << "The server kept the connection";
    } catch (const Poco::Net::NetException&) {
      // A reset connection has ended too.
    }
    return bytes.substr(0, received);
  }

  /// The status code of the server's close frame, the frames before it skipped; -1 when the connection ended without.
  int closeCode() {
    for (auto frame = receive(); frame.opcode >= 0; frame = receive()) {
      if (frame.opcode == WebSocket::FRAME_OP_CLOSE && frame.payload.size() >= 2)
        return static_cast<unsigned char>(frame.payload[0]) << 8 | static_cast<unsigned char>(frame.payload[1]);
    }
    return -1;
  }

private:
  Poco::Net::StreamSocket m_socket;
};

// A frame of a large event begins so: its first byte, its length's mark, then the length in 8 bytes.
constexpr std::size_t kLargeFrameHead = 2 + 8;

// The payload of a large event's frame, of which the first bytes have come, at least its head.
std::string restOfLargeFrame(CRawClient& client, const std::string& begun) {
  EXPECT_EQ(begun.substr(0, 2), "\x81\x7F");
  std::size_t size = 0;
  for (std::size_t byte = 2; byte < kLargeFrameHead; ++byte)
    size = size << 8 | static_cast<unsigned char>(begun[byte]);
  return (begun + client.read(kLargeFrameHead + size - begun.size())).substr(kLargeFrameHead);
}

class WebSocketConnection : public testing::Test, public http::IRequestHandler {
protected:
  static constexpr std::chrono::hours kLong{1};

  WebSocketConnection() { shared::CServiceLocator::instance().push(m_center); }

  ~WebSocketConnection() override {
    m_client.reset();
    m_server.reset();
    shared::CServiceLocator::instance().remove(m_center);
  }

  http::Answer handle(const http::Request& request) override {
    return handshake(request, [&]() -> std::shared_ptr<CSession> {
      auto place = m_places->take(request.peer);
      if (!place)
        return nullptr;
      return std::make_shared<CSession>(m_notifications, m_times, std::move(place), m_login);
    });
  }

  std::uint16_t port() {
    if (!m_server) {
      m_places.emplace(m_placeCount);
      http::ConnectionLimits limits;
      limits.answerTimeout = kLong;
      m_server.emplace(*this, limits);
    }
    return m_server->port();
  }

  Poco::Net::SocketAddress address() { return Poco::Net::SocketAddress("127.0.0.1", port()); }

  void connect() {
    Poco::Net::HTTPClientSession session(address());
    Poco::Net::HTTPRequest request("GET", "/ws", Poco::Net::HTTPRequest::HTTP_1_1);
    Poco::Net::HTTPResponse response;
    m_client.emplace(session, request, response);
    m_client->setReceiveTimeout(Poco::Timespan(10, 0));
    ASSERT_THAT(receive(), StartsWith(R"({"type":"TimeNotification","time":"2)"));
  }

  std::string receive() {
    Poco::Buffer<char> payload(0);
    int flags = 0;
    m_client->receiveFrame(payload, flags);
    return {payload.begin(), payload.size()};
  }

  void send(const std::string& payload, int opcode = WebSocket::FRAME_OP_TEXT) {
    m_client->sendFrame(payload.data(), static_cast<int>(payload.size()), WebSocket::FRAME_FLAG_FIN | opcode);
  }

  // Once the answer has come, the server has read all that was sent before.
  void roundTrip() {
    send(R"({"type": "IsAlive"})");
    ASSERT_EQ(receive(), R"({"type":"IsAlive"})");
  }

  void advance(std::chrono::milliseconds by) { m_server->advance(by); }

  const support::CLogCapture m_log;
  const boost::shared_ptr<notification::CNotificationCenter> m_center =
      boost::make_shared<notification::CNotificationCenter>();
  http::WebsocketLimits m_times{kLong, kLong, kLong, kLong};
  int m_placeCount = 1;
  std::optional<CPlaces> m_places;
  LoginWatch m_login;
  CNotificationHub m_notifications;
  std::optional<test::CLoopbackServer> m_server;
  std::optional<WebSocket> m_client;
};

TEST_F(WebSocketConnection, FramesEachKindOfNotificationInTheOrderOfPosting) {
  connect();
  const auto device = record<entities::CDevice>(R"({"id": 3})");
  const auto keyword = record<entities::CKeyword>(R"({"id": 4})");
  const auto summary = record<entities::CAcquisitionSummary>(R"({"type": "Day"})");
  FailedRun run;

  postAcquisition(5, "21.5");
  CHelpers::postNotification(boost::make_shared<notification::summary::CNotification>(std::vector{summary}));
  for (const auto change :
       {EChangeType::kUpdate, EChangeType::kCreate, EChangeType::kDelete, EChangeType::kBlacklist}) {
    CHelpers::postChangeNotification(device, change);
    CHelpers::postChangeNotification(keyword, change);
  }
  CHelpers::postNotification(
      record<entities::CEventLogger>(R"({"id": 9, "date": "20200102T030405.00025", "code": "Updated", "who": "me"})"));
  CHelpers::postNotification(boost::make_shared<task::CInstanceNotificationData>(run));
  run.progression = 12.5;
  CHelpers::postNotification(boost::make_shared<task::CInstanceNotificationData>(run));

  EXPECT_EQ(receive(),
            R"({"type":"AcquisitionUpdate","data":{"date":"20200102T030405","keywordId":5,"value":"21.5"}})");
  EXPECT_THAT(receive(), StartsWith(R"({"type":"AcquisitionSummaryUpdate","data":[{"type":"Day",)"));
  EXPECT_THAT(receive(), StartsWith(R"({"type":"DeviceNew","data":{"device":{"id":3,)"));
  EXPECT_THAT(receive(), StartsWith(R"({"type":"KeywordNew","data":{"keyword":{"id":4,)"));
  EXPECT_THAT(receive(), StartsWith(R"({"type":"DeviceDeleted","data":{"device":{"id":3,)"));
  EXPECT_THAT(receive(), StartsWith(R"({"type":"KeywordDeleted","data":{"keyword":{"id":4,)"));
  EXPECT_THAT(receive(), StartsWith(R"({"type":"DeviceBlackListed","data":{"device":{"id":3,)"));
  EXPECT_EQ(receive(),
            R"({"type":"LogEventNew","date":"20200102T030405.000250","code":"Updated","who":"me","what":""})");
  const std::string head = R"({"type":"TaskUpdateNotification","name":"backup","uuid":"1-2","taskState":"Fail",)";
  const std::string tail = R"("message":"task.started","exception":"oops","data":{"a":1}})";
  EXPECT_EQ(receive(), head + tail);
  EXPECT_EQ(receive(), head + R"("progression":12.5,)" + tail);
}

TEST_F(WebSocketConnection, SendsOnlyTheAcquisitionsOfTheLatestFilter) {
  connect();
  for (const auto& [filter, expected] : {std::pair{"[7,5,7]", std::vector{5, 7}}, {"[6]", {6}}, {"[]", {5, 6, 7}}}) {
    send(R"({"type": "AcquisitionFilter", "data": )" + std::string(filter) + "}");
    send(R"({"type": "IsAlive"})");
    ASSERT_EQ(receive(), R"({"type":"IsAlive"})");

    for (const int keywordId : {5, 6, 7})
      postAcquisition(keywordId, "1");
    for (const int keywordId : expected)
      EXPECT_EQ(CDataContainer(receive()).get<int>("data.keywordId"), keywordId) << filter;
  }
}

// Each client hears the same posting as its own filter lets it, though the frame is made once for all.
TEST_F(WebSocketConnection, GivesEachClientTheValuesOfItsOwnFilter) {
  m_placeCount = 4;
  CRawClient everything(address());
  CRawClient sixOnly(address());
  sixOnly.send(textFrame(R"({"type": "AcquisitionFilter", "data": [6]})"));
  sixOnly.send(textFrame(R"({"type": "IsAlive"})"));
  ASSERT_EQ(sixOnly.receive().payload, R"({"type":"IsAlive"})");

  for (int value = 0; value < 6; ++value)
    postAcquisition(5 + value % 2, std::to_string(value));
  for (int value = 0; value < 6; ++value) {
    const CDataContainer frame(everything.receive().payload);
    EXPECT_EQ(frame.get<int>("data.keywordId"), 5 + value % 2);
    EXPECT_EQ(frame.get<std::string>("data.value"), std::to_string(value));
  }
  for (const int value : {1, 3, 5})
    EXPECT_EQ(CDataContainer(sixOnly.receive().payload).get<std::string>("data.value"), std::to_string(value));
}

// What waits for a slow reader is sent on in pieces as the socket takes them; every frame comes whole and in order.
TEST_F(WebSocketConnection, SendsASlowReaderAllWithinTheBoundWholeAndInOrder) {
  CRawClient client(address(), 1);
  constexpr int kValues = 150;  // some 100 KB of frames, less than what may wait
  const std::string padding(600, 'x');
  for (int value = 0; value < kValues; ++value)
    postAcquisition(1, std::to_string(value) + padding);
  for (int value = 0; value < kValues; ++value) {
    const auto frame = client.receive();
    ASSERT_EQ(frame.opcode, WebSocket::FRAME_OP_TEXT) << value;
    ASSERT_EQ(CDataContainer(frame.payload).get<std::string>("data.value"), std::to_string(value) + padding);
  }
  EXPECT_FALSE(m_log.contains("reads its frames too slowly"));
}

// A frame that is longer than what may wait is made once, and each client that reads gets it whole, and what follows.
TEST_F(WebSocketConnection, SendsAFrameLongerThanTheBoundToEachClientThatReads) {
  m_placeCount = 4;
  CRawClient first(address(), 1);
  CRawClient second(address(), 1);
  postLargeEvent('a');
  postAcquisition(1, "after");
  for (auto* client : {&first, &second}) {
    EXPECT_TRUE(isLargeEvent(client->receive().payload, 'a'));
    EXPECT_THAT(client->receive().payload, testing::HasSubstr("after"));
  }
  EXPECT_FALSE(m_log.contains("reads its frames too slowly"));
}

// A pong or an answer asked for while a long frame is on its way waits for its end, as no frame may cut another.
TEST_F(WebSocketConnection, AnswersWhatComesWhileAFrameIsSentOnceItIsWhole) {
  CRawClient client(address(), 1);
  postLargeEvent('a');
  const auto begun = client.read(kLargeFrameHead + 1000);
  client.send(clientFrame(0x89, "hello"));
  client.send(textFrame(R"({"type": "IsAlive"})"));
  EXPECT_TRUE(isLargeEvent(restOfLargeFrame(client, begun), 'a'));

  const auto pong = client.receive();
  EXPECT_EQ(pong.opcode, WebSocket::FRAME_OP_PONG);
  EXPECT_EQ(pong.payload, "hello");
  EXPECT_EQ(client.receive().payload, R"({"type":"IsAlive"})");
}

// Past a bound of those answers, the client is read no more until it takes its frames, rather than they be held without
// end.
TEST_F(WebSocketConnection, ReadsNoMoreOfAClientWhoseAnswersWaitForAFramePastTheirBound) {
  CRawClient client(address(), 8 * 1024, 64 * 1024);
  postLargeEvent('a');
  const auto begun = client.read(kLargeFrameHead);
  std::string pings;
  while (pings.size() < 1024 * 1024)
    pings += clientFrame(0x89, std::string(125, 'p'));
  // Far more than the buffers of the system take between the two. A server that went on reading would take a megabyte
  // in far less than the timeout.
  constexpr int kMegabytes = 32;
  client.setSendTimeout(2s);
  int sent = 0;
  while (sent < kMegabytes && client.send(pings))
    ++sent;
  EXPECT_LT(sent, kMegabytes);
  EXPECT_TRUE(isLargeEvent(restOfLargeFrame(client, begun), 'a'));
  EXPECT_EQ(client.receive().opcode, WebSocket::FRAME_OP_PONG);
}

TEST_F(WebSocketConnection, RepeatsTheTime) {
  m_times.pingInterval = 2 * kLong;
  connect();
  advance(kLong);
  EXPECT_THAT(receive(), StartsWith(R"({"type":"TimeNotification")"));
}

TEST_F(WebSocketConnection, PingsAgainAfterEachPong) {
  m_times.timeMessageInterval = 10 * kLong;
  connect();
  for (int round = 0; round < 3; ++round) {
    advance(kLong);
    ASSERT_EQ(receive(), "Virelo play PING");
    send("", WebSocket::FRAME_OP_PONG);
    roundTrip();
  }
}

TEST_F(WebSocketConnection, DropsAClientThatSendsAnythingButAPong) {
  m_times.timeMessageInterval = 10 * kLong;
  connect();
  advance(kLong);
  ASSERT_EQ(receive(), "Virelo play PING");

  send(R"({"foo": 1})");
  roundTrip();
  advance(kLong);
  EXPECT_EQ(receive(), "\x03\xF0No answer to ping");
  EXPECT_TRUE(m_log.contains("No answer to ping"));
}

// Its frames wait for it up to a bound, and then it is closed, as it would show the house wrong; a frame longer than
// the bound that it has begun to receive comes whole before the close.
TEST_F(WebSocketConnection, ClosesAClientThatFallsBehind) {
  const auto closings = [&] {
    const auto texts = m_log.texts();
    return std::count_if(texts.begin(), texts.end(), [](const auto& text) {
      return text.find("reads its frames too slowly") != std::string::npos;
    });
  };
  for (const bool afterALargeFrame : {false, true}) {
    const auto closed = closings();
    CRawClient client(address(), 1);
    std::string begun;
    if (afterALargeFrame) {
      postLargeEvent('a');
      begun = client.read(kLargeFrameHead);
    }
    const std::string large(10'000, 'x');
    EXPECT_TRUE(support::eventually([&] {
      postAcquisition(1, large);
      return closings() > closed;
    }));
    if (afterALargeFrame) {
      EXPECT_TRUE(isLargeEvent(restOfLargeFrame(client, begun), 'a'));
    }
    EXPECT_EQ(client.closeCode(), 1008) << afterALargeFrame;
    client.send(closeFrame(1000));
    EXPECT_TRUE(support::eventually([&] { return m_places->free() == 1; })) << afterALargeFrame;
  }
}

TEST_F(WebSocketConnection, ResetsAClientThatStopsReading) {
  CRawClient client(address(), 1);
  EXPECT_TRUE(support::eventually([&] {
    postAcquisition(1, std::string(100'000, 'x'));
    advance(kLong);
    return m_places->free() == 1;
  }));
}

// Closed for the missing pong while its frames still wait to be sent, it is held by them until their deadline only:
// the times of the ended session are past, and were they still watched the loop would wait on them for ever.
TEST_F(WebSocketConnection, ResetsAClientClosedForAMissingPongWhoseFramesWaitToBeSent) {
  m_times.pingInterval = 1min;
  m_times.pongTimeout = 1min;
  CRawClient client(address(), 1);
  for (int value = 0; value < 10; ++value)
    postAcquisition(1, std::string(10'000, 'x'));
  // Each minute is seen by the loop before the next, so that the ping and its missing pong fall on different ones.
  for (int minute = 0; minute < 5; ++minute) {
    advance(1min);
    ASSERT_TRUE(support::eventually([&] { return m_server->clock.isReadSinceItMoved(); }));
  }
  EXPECT_TRUE(support::eventually([&] { return m_log.contains("No answer to ping"); }));
  EXPECT_EQ(m_places->free(), 0);
  advance(kLong);
  EXPECT_TRUE(support::eventually([&] { return m_places->free() == 1; }, 10s));
}

TEST_F(WebSocketConnection, ClosesWithTheCodeOfWhatWasWrong) {
  const struct {
    const char* what;
    std::string bytes;
    int code;
  } cases[] = {
      {"unmasked", clientFrame(0x81, R"({"type": "IsAlive"})", false), 1002},
      {"binary", clientFrame(0x82, R"({"type": "IsAlive"})"), 1003},
      {"not UTF-8", textFrame("\"\xFF\""), 1007},
      {"not JSON", textFrame("IsAlive"), 1008},
      {"unknown type", textFrame(R"({"type": "Unheard"})"), 1008},
      {"filter of no ids", textFrame(R"({"type": "AcquisitionFilter", "data": {}})"), 1008},
      {"too long", textFrame(std::string(3000, ' ') + "{}"), 1009},
      {"close", closeFrame(1000), 1000},
  };
  for (const auto& [what, bytes, code] : cases) {
    CRawClient client(address());
    client.send(bytes);
    EXPECT_EQ(client.closeCode(), code) << what;
    client.send(clientFrame(0x88, ""));
    EXPECT_EQ(client.receive().opcode, -1) << what;
  }
  for (const auto& line : m_log.lines()) {  // the client's faults are not the server's
    if (line.text.find("ebsocket") != std::string::npos) {
      EXPECT_NE(line.priority, shared::LogPriority::error) << line.text;
    }
  }
}

TEST_F(WebSocketConnection, ClosesAFrameThatIsNotWholeByItsDeadline) {
  m_times.frameTimeout = 5s;
  CRawClient client(address());
  client.send(textFrame(R"({"type": "IsAlive"})").substr(0, 9));
  EXPECT_TRUE(support::eventually([&] {
    advance(1s);
    return m_log.contains("not whole");
  }));
  EXPECT_EQ(client.closeCode(), 1008);
}

// Only a change of the login has the client judged again, and from then on it hears nothing more.
TEST_F(WebSocketConnection, ClosesAClientThatTheLoginNoLongerAdmitsOnceItChanges) {
  std::atomic<std::uint64_t> version{7};
  std::atomic<bool> admits{true};
  std::atomic<int> judgements{0};
  m_login = {[&] { return version.load(); },
             [&] {
               ++judgements;
               return admits.load();
             }};
  CRawClient client(address());
  admits = false;
  postAcquisition(1, "before");
  EXPECT_THAT(client.receive().payload, testing::HasSubstr("before"));

  ++version;
  postAcquisition(1, "after");
  for (auto frame = client.receive(); frame.opcode != WebSocket::FRAME_OP_CLOSE; frame = client.receive()) {
    ASSERT_GE(frame.opcode, 0);
    EXPECT_THAT(frame.payload, testing::Not(testing::HasSubstr("after")));
  }
  EXPECT_EQ(judgements, 2);
}

TEST(WebSocketPlaces, LeaveAnotherAddressAPlaceWhateverOneAddressTakes) {
  const CPlaces places(5);
  std::vector<std::unique_ptr<CPlace>> taken;
  for (int place = 0; place < 2; ++place)
    taken.push_back(places.take("10.0.0.1"));
  EXPECT_EQ(places.take("10.0.0.1"), nullptr);
  taken.push_back(places.take("10.0.0.2"));
  taken.push_back(places.take("10.0.0.2"));
  taken.push_back(places.take("10.0.0.3"));
  for (const auto& place : taken)
    EXPECT_NE(place, nullptr);
  EXPECT_EQ(places.take("10.0.0.4"), nullptr);

  taken.erase(taken.begin());
  EXPECT_EQ(places.free(), 1);
  EXPECT_NE(places.take("10.0.0.1"), nullptr);
  EXPECT_EQ(places.free(), 1);
}

}  // namespace
}  // namespace web::ws
