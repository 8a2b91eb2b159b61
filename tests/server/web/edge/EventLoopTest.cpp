#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../Loopback.h"
#include "support/Expectations.h"
#include "support/TempFolder.h"

namespace web::edge {
namespace {

using namespace std::chrono_literals;
using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

class CHandler : public http::IRequestHandler {
public:
  std::optional<http::Answer> admit(const http::Request& head) override {
    ++judged;
    beforeJudging();
    if (head.target != "/locked")
      return std::nullopt;
    return http::Answer{401};
  }

  http::Answer handle(const http::Request& request) override {
    ++calls;
    if (request.isAdmitted)
      ++admitted;
    return answer(request);
  }

  std::function<void()> beforeJudging = [] {};
  std::function<http::Answer(const http::Request&)> answer = [](const http::Request& request) {
    http::Answer echo;
    echo.body = request.method + " " + request.target + " " + request.body + " from " + request.peer;
    return echo;
  };
  std::atomic<int> calls{0};
  std::atomic<int> judged{0};
  std::atomic<int> admitted{0};
};

/// Gives `size` bytes of 'x' in pieces, from a worker; tells when it is let go. One that `holds` says that it holds
/// what it has yet to give, as a list's page of a large row does. It counts the bytes given and the times that the
/// loop asked whether it is quick, which it asks before it has a worker read a piece, and may take its time a piece.
class CSlowSource : public http::IBodySource {
public:
  struct Counts {
    std::atomic<std::size_t> given{0};
    std::atomic<int> asked{0};
  };

  /// A first piece that is quick is given at once, as a handler's first page is.
  CSlowSource(std::size_t size, std::atomic<bool>& released, bool holds = false, Counts* counts = nullptr,
              std::chrono::milliseconds pause = {}, bool isFirstQuick = false)
      : m_left(size), m_released(released), m_holds(holds), m_counts(counts), m_pause(pause), m_isQuick(isFirstQuick) {}
  ~CSlowSource() override { m_released = true; }

  std::optional<std::uint64_t> size() const override { return std::nullopt; }
  bool isQuick() const override {
    if (m_counts)
      ++m_counts->asked;
    return m_isQuick;
  }
  bool read(std::string& into, std::size_t most) override {
    if (!std::exchange(m_isQuick, false))
      std::this_thread::sleep_for(m_pause);
    const auto size = std::min(most, m_left);
    into.append(size, 'x');
    m_left -= size;
    if (m_counts)
      m_counts->given += size;
    return m_left > 0;
  }
  std::size_t held() const override { return m_holds ? m_left : 0; }

private:
  std::size_t m_left;
  std::atomic<bool>& m_released;
  const bool m_holds;
  Counts* const m_counts;
  const std::chrono::milliseconds m_pause;
  bool m_isQuick;
};

/// Fails once it has given `before` bytes.
class CFailingSource : public CSlowSource {
public:
  CFailingSource(std::size_t before, std::atomic<bool>& released) : CSlowSource(before * 2, released), m_left(before) {}

  bool read(std::string& into, std::size_t most) override {
    if (m_left == 0)
      throw std::runtime_error("the disk is gone");
    const auto size = std::min(most, m_left);
    m_left -= size;
    return CSlowSource::read(into, size);
  }

private:
  std::size_t m_left;
};

std::string bodyOf(const std::string& answer) {
  return answer.substr(answer.find("\r\n\r\n") + 4);
}

// One answer of a connection that stays open: its head, then as many bytes as its length says.
std::string readAnswer(test::CClient& client) {
  std::string answer;
  while (answer.find("\r\n\r\n") == std::string::npos) {
    const auto byte = client.read(1);
    if (byte.empty())
      return answer;
    answer += byte;
  }
  const auto at = answer.find("Content-Length: ");
  if (at != std::string::npos)
    answer += client.read(std::stoul(answer.substr(at + 16)));
  return answer;
}

std::string unchunked(std::string text) {
  std::string body;
  for (std::size_t position = 0;;) {
    const auto lineEnd = text.find("\r\n", position);
    const auto size = std::stoul(text.substr(position, lineEnd - position), nullptr, 16);
    if (size == 0)
      return body;
    body += text.substr(lineEnd + 2, size);
    position = lineEnd + 2 + size + 2;
  }
}

class EventLoop : public testing::Test {
protected:
  static http::ConnectionLimits limits() {
    http::ConnectionLimits limits;
    limits.maximumBodySize = 10;
    limits.requestDeadline = 5s;
    limits.answerTimeout = 10s;
    limits.maximumWorkers = 4;
    return limits;
  }

  // Moves the clock a second at a time until the condition holds, and tells how many seconds that took.
  template <typename Condition>
  int secondsUntil(const Condition& holds) {
    int seconds = 0;
    EXPECT_TRUE(support::eventually([&] {
      if (holds())
        return true;
      ++seconds;
      m_server.advance(1s);
      return false;
    }));
    return seconds;
  }

  CHandler m_handler;
  test::CLoopbackServer m_server{m_handler, limits()};
};

TEST_F(EventLoop, HandsAWholeRequestToAHandlerAndClosesWhenTheClientAsks) {
  test::CClient client(m_server.port());
  client.send("POST /x?y HTTP/1.1\r\nHost: a\r\nConnection: close\r\nContent-Length: 3\r\n\r\n");
  client.send("abc");
  const auto answer = client.readAll();
  EXPECT_THAT(answer, StartsWith("HTTP/1.1 200 OK\r\n"));
  EXPECT_THAT(answer, HasSubstr("\r\nContent-Length: 28\r\nConnection: close\r\n\r\n"));
  EXPECT_THAT(answer, EndsWith("\r\n\r\nPOST /x?y abc from 127.0.0.1"));
  EXPECT_FALSE(client.isReset);

  test::CClient head(m_server.port());
  head.send("HEAD / HTTP/1.0\r\n\r\n");
  EXPECT_THAT(head.readAll(), EndsWith("Content-Length: 22\r\nConnection: close\r\n\r\n"));
}

TEST_F(EventLoop, AnswersWhatCannotBeReadWithoutAHandler) {
  for (const auto& [request, status] : std::initializer_list<std::pair<std::string, std::string>>{
           {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: +100000\r\n\r\n", "400 Bad Request"},
           {"POST / HTTP/1.1\r\nHost: a\r\nExpect: 100-continue\r\nContent-Length: 11\r\n\r\n",
            "413 Content Too Large"},
           {"GET / HTTP/1.1\r\n\r\n", "400 Bad Request"},
           {"GET /" + std::string(9000, 'x'), "414 URI Too Long"},
           {"GET / HTTP/1.1\r\n" + std::string(40'000, 'x'), "431 Request Header Fields Too Large"},
           {"GET / HTTP/1.1\r\nHost: a\r\nHost: a\r\n\r\n", "400 Bad Request"}}) {
    test::CClient client(m_server.port());
    client.send(request);
    const auto answer = client.readAll();
    EXPECT_THAT(answer, StartsWith("HTTP/1.1 " + status + "\r\n")) << request.substr(0, 40);
    EXPECT_THAT(answer, EndsWith("Content-Length: 0\r\nConnection: close\r\n\r\n"));
  }
  EXPECT_EQ(m_handler.calls, 0);
}

// The bounds of a head are those that the server is given, not the parser's own.
TEST_F(EventLoop, ReadsAHeadWithinTheBoundsItIsGiven) {
  auto limited = limits();
  limited.longestTarget = 64;
  limited.longestHead = 256;
  limited.mostHeaders = 2;
  CHandler handler;
  test::CLoopbackServer server(handler, limited);
  for (const auto& [request, status] : std::initializer_list<std::pair<std::string, std::string>>{
           {"GET /" + std::string(100, 'x') + " HTTP/1.1\r\nHost: a\r\n\r\n", "414 URI Too Long"},
           {"GET / HTTP/1.1\r\nHost: a\r\nX: " + std::string(300, 'x') + "\r\n\r\n",
            "431 Request Header Fields Too Large"},
           {"GET / HTTP/1.1\r\nHost: a\r\nX: 1\r\nY: 2\r\n\r\n", "431 Request Header Fields Too Large"},
           {"GET /" + std::string(60, 'x') + " HTTP/1.1\r\nHost: a\r\nX: 1\r\n\r\n", "200 OK"}}) {
    test::CClient client(server.port());
    client.send(request);
    EXPECT_EQ(client.read(9 + status.size()), "HTTP/1.1 " + status) << request.substr(0, 40);
  }
}

TEST_F(EventLoop, AsksForABodyThatIsToBeRead) {
  test::CClient client(m_server.port());
  client.send("POST / HTTP/1.1\r\nHost: a\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n");
  EXPECT_EQ(client.read(25), "HTTP/1.1 100 Continue\r\n\r\n");
  client.send("ok");
  EXPECT_THAT(readAnswer(client), EndsWith("POST / ok from 127.0.0.1"));
  EXPECT_EQ(m_handler.admitted, 1);
}

// A stranger's body is neither asked for nor kept: the refusal comes once the head is read.
TEST_F(EventLoop, JudgesTheHeadBeforeTheBody) {
  test::CClient waiting(m_server.port());
  waiting.send("POST /locked HTTP/1.1\r\nHost: a\r\nExpect: 100-continue\r\nContent-Length: 9\r\n\r\n");
  EXPECT_THAT(waiting.readAll(), StartsWith("HTTP/1.1 401 Unauthorized\r\n"));

  test::CClient sending(m_server.port());
  sending.send("POST /locked HTTP/1.1\r\nHost: a\r\nContent-Length: 9\r\n\r\nabc");
  const auto answer = readAnswer(sending);
  EXPECT_THAT(answer, StartsWith("HTTP/1.1 401 Unauthorized\r\n"));
  EXPECT_THAT(answer, HasSubstr("\r\nConnection: close\r\n"));
  EXPECT_EQ(m_handler.calls, 0);
  EXPECT_EQ(m_server.bodies.held(), 0u);

  test::CClient without(m_server.port());
  without.send("GET /open HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_THAT(readAnswer(without), StartsWith("HTTP/1.1 200 OK"));
  EXPECT_EQ(m_handler.judged, 2);  // a request without body is judged by its handler alone
}

// While the bodies in flight hold the budget, no more of any is read; a request without body goes on meanwhile.
TEST_F(EventLoop, BodiesShareOneBudget) {
  auto limited = limits();
  limited.bodyBudget = 8;
  limited.smallBody = 0;
  CHandler handler;
  test::CLoopbackServer server(handler, limited);
  test::CClient large(server.port());
  large.send("POST /a HTTP/1.1\r\nHost: a\r\nContent-Length: 10\r\n\r\n123456789");
  ASSERT_TRUE(support::eventually([&] { return server.bodies.held() == 10; }));  // its whole length

  test::CClient waiting(server.port());
  waiting.send("POST /b HTTP/1.1\r\nHost: a\r\nContent-Length: 2\r\n\r\n");
  ASSERT_TRUE(support::eventually([&] { return handler.judged == 2; }));
  waiting.send("ok");
  test::CClient resident(server.port());
  resident.send("GET /c HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_THAT(readAnswer(resident), EndsWith("GET /c  from 127.0.0.1"));
  EXPECT_EQ(server.bodies.held(), 10u);
  EXPECT_FALSE(waiting.hasNews());

  large.send("0");
  EXPECT_THAT(readAnswer(large), EndsWith("POST /a 1234567890 from 127.0.0.1"));
  EXPECT_THAT(readAnswer(waiting), EndsWith("POST /b ok from 127.0.0.1"));
  EXPECT_TRUE(support::eventually([&] { return server.bodies.held() == 0; }));
}

// A body that waits for room has little of it read with its head: the rest waits in the system's buffers, not beside
// the budget in the server.
TEST_F(EventLoop, ReadsLittleOfABodyThatWaitsForTheBudget) {
  auto limited = limits();
  limited.maximumBodySize = 64 * 1024;
  limited.bodyBudget = 64 * 1024;
  limited.smallBody = 0;
  CHandler handler;
  test::CLoopbackServer server(handler, limited);
  test::CClient large(server.port());
  large.send("POST /a HTTP/1.1\r\nHost: a\r\nContent-Length: 65536\r\n\r\n1");
  ASSERT_TRUE(support::eventually([&] { return server.bodies.held() == limited.bodyBudget; }));

  const std::string head = "POST /b HTTP/1.1\r\nHost: a\r\nContent-Length: 10000\r\n\r\n";
  const std::string body(10000, 'b');
  test::CClient waiting(server.port());
  waiting.send(head + body);
  ASSERT_TRUE(support::eventually([&] { return handler.judged == 2; }));
  const auto unread = waiting.unreadByServer();
  ASSERT_TRUE(unread.has_value());
  EXPECT_GE(static_cast<std::size_t>(*unread) + limited.headReadBlock, head.size() + body.size());

  large.send(std::string(65535, '0'));
  EXPECT_THAT(readAnswer(large), StartsWith("HTTP/1.1 200 OK"));
  EXPECT_THAT(readAnswer(waiting), EndsWith("POST /b " + body + " from 127.0.0.1"));
}

// Small bodies wait only for one another: while announced bodies hold the budget, they take from their reserve.
TEST_F(EventLoop, ASmallBodyTakesFromItsReserveWhileTheBudgetIsSpent) {
  auto limited = limits();
  limited.bodyBudget = 10;
  limited.smallBody = 2;
  limited.smallBodyReserve = 3;
  CHandler handler;
  test::CLoopbackServer server(handler, limited);
  test::CClient large(server.port());
  large.send("POST /a HTTP/1.1\r\nHost: a\r\nContent-Length: 10\r\n\r\n1");
  ASSERT_TRUE(support::eventually([&] { return server.bodies.held() == 10; }));

  test::CClient small(server.port());
  small.send("POST /b HTTP/1.1\r\nHost: a\r\nContent-Length: 2\r\n\r\nok");
  EXPECT_THAT(readAnswer(small), EndsWith("POST /b ok from 127.0.0.1"));
  test::CClient announced(server.port());
  announced.send("POST /c HTTP/1.1\r\nHost: a\r\nContent-Length: 2\r\n\r\n1");
  ASSERT_TRUE(support::eventually([&] { return server.budgets.smallBodies.held() == 2; }));
  test::CClient waiting(server.port());
  waiting.send("POST /d HTTP/1.1\r\nHost: a\r\nContent-Length: 2\r\n\r\nno");
  test::CClient larger(server.port());
  larger.send("POST /e HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\n\r\nabc");
  ASSERT_TRUE(support::eventually([&] { return handler.judged == 5; }));
  test::CClient resident(server.port());
  resident.send("GET /f HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_THAT(readAnswer(resident), EndsWith("GET /f  from 127.0.0.1"));
  EXPECT_FALSE(waiting.hasNews());
  EXPECT_FALSE(larger.hasNews());

  announced.send("2");
  EXPECT_THAT(readAnswer(announced), EndsWith("POST /c 12 from 127.0.0.1"));
  EXPECT_THAT(readAnswer(waiting), EndsWith("POST /d no from 127.0.0.1"));
  EXPECT_FALSE(larger.hasNews());
  large.send(std::string(9, '0'));
  EXPECT_THAT(readAnswer(large), EndsWith("POST /a 1000000000 from 127.0.0.1"));
  EXPECT_THAT(readAnswer(larger), EndsWith("POST /e abc from 127.0.0.1"));
  EXPECT_TRUE(support::eventually([&] { return server.bodies.held() + server.budgets.smallBodies.held() == 0; }));
}

TEST_F(EventLoop, KeepsAConnectionOpenForItsNextRequests) {
  test::CClient client(m_server.port());
  for (int index = 0; index < 20; ++index) {
    const auto body = std::to_string(index);
    client.send("POST /" + body + " HTTP/1.1\r\nHost: a\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\n\r\n" + body);
    const auto answer = readAnswer(client);
    EXPECT_THAT(answer, EndsWith("POST /" + body + " " + body + " from 127.0.0.1")) << index;
    EXPECT_THAT(answer, Not(HasSubstr("Connection:"))) << index;
  }

  // Pipelined, they are answered one at a time in their order.
  client.send("GET /1 HTTP/1.1\r\nHost: a\r\n\r\nGET /2 HTTP/1.1\r\nHost: a\r\n\r\nGET /3 HTTP/1.1\r\nHost: a\r\n\r\n");
  for (const auto* target : {"/1", "/2", "/3"})
    EXPECT_THAT(readAnswer(client), EndsWith(std::string("GET ") + target + "  from 127.0.0.1"));

  // An answer that says it closes ends the connection.
  m_handler.answer = [](const http::Request&) {
    http::Answer last;
    last.set("Connection", "close");
    return last;
  };
  client.send("GET /last HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_THAT(client.readAll(), EndsWith("Content-Length: 0\r\nConnection: close\r\n\r\n"));
  m_handler.answer = CHandler().answer;

  // HTTP/1.0 stays open only when asked.
  test::CClient old(m_server.port());
  old.send("GET /a HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  EXPECT_THAT(readAnswer(old), HasSubstr("\r\nConnection: keep-alive\r\n"));
  old.send("GET /b HTTP/1.0\r\n\r\n");
  EXPECT_THAT(old.readAll(), HasSubstr("\r\nConnection: close\r\n\r\nGET /b  from"));
  EXPECT_FALSE(old.isReset);
  EXPECT_EQ(m_handler.calls, 26);
}

TEST_F(EventLoop, ClosesAnIdleConnectionAtItsDeadline) {
  test::CClient client(m_server.port());
  client.send("GET / HTTP/1.1\r\nHost: a\r\n\r\n");
  readAnswer(client);
  EXPECT_GE(secondsUntil([&] { return client.hasNews(); }), 15);
  EXPECT_EQ(client.readAll(), "");
  EXPECT_FALSE(client.isReset);
}

TEST_F(EventLoop, ClosesTheLongestIdleWhenTheConnectionsAreTooMany) {
  auto limited = limits();
  limited.maximumPending = 2;
  CHandler handler;
  test::CLoopbackServer server(handler, limited);
  test::CClient first(server.port());
  test::CClient second(server.port());
  for (auto* client : {&first, &second}) {
    client->send("GET / HTTP/1.1\r\nHost: a\r\n\r\n");
    readAnswer(*client);
  }
  server.advance(1s);
  test::CClient third(server.port());
  EXPECT_EQ(first.readAll(), "");
  EXPECT_FALSE(second.hasNews());
  second.send("GET /again HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_THAT(readAnswer(second), EndsWith("GET /again  from 127.0.0.1"));
}

// A head with a worker has no deadline meanwhile: past the most pending, the connection just accepted is the one that
// goes.
TEST_F(EventLoop, ClosesTheNewestWhenAllOthersThatWaitAreBeingJudged) {
  auto limited = limits();
  limited.maximumPending = 1;
  CHandler handler;
  std::promise<void> judge;
  handler.beforeJudging = [judging = judge.get_future().share()] { judging.wait_for(10s); };
  test::CLoopbackServer server(handler, limited);
  test::CClient judged(server.port());
  judged.send("POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 2\r\n\r\n");
  ASSERT_TRUE(support::eventually([&] { return handler.judged == 1; }));

  test::CClient late(server.port());
  EXPECT_EQ(late.readAll(), "");
  EXPECT_TRUE(late.isReset);
  judge.set_value();
  judged.send("ok");
  EXPECT_THAT(readAnswer(judged), EndsWith("POST / ok from 127.0.0.1"));
}

TEST_F(EventLoop, StreamsBodiesFromTheirSources) {
  const support::CTempFolder folder;
  const auto path = folder.path() / "large.bin";
  const std::string content(3'000'000, 'f');
  { std::ofstream(path.string(), std::ios::binary) << content; }
  std::atomic<bool> released{false};
  m_handler.answer = [&](const http::Request& request) {
    http::Answer answer;
    if (request.target == "/file")
      answer.source = http::fileSource(::open(path.c_str(), O_RDONLY | O_CLOEXEC), content.size());
    else
      answer.source = std::make_unique<CSlowSource>(1'000'000, released);
    return answer;
  };

  test::CClient file(m_server.port());
  file.send("GET /file HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
  const auto fileAnswer = file.readAll();
  EXPECT_THAT(fileAnswer, HasSubstr("\r\nContent-Length: 3000000\r\n"));
  EXPECT_EQ(bodyOf(fileAnswer), content);

  test::CClient pieces(m_server.port());
  pieces.send("GET /pieces HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
  const auto piecesAnswer = pieces.readAll();
  EXPECT_THAT(piecesAnswer, HasSubstr("\r\nTransfer-Encoding: chunked\r\n"));
  EXPECT_EQ(unchunked(bodyOf(piecesAnswer)), std::string(1'000'000, 'x'));
  // The worker that read the last piece lets it go once it has handed the piece over.
  EXPECT_TRUE(support::eventually([&] { return released.load(); }));

  // An HTTP/1.0 client reads no chunks: the close ends the body, even when it asked to keep the connection.
  test::CClient old(m_server.port());
  old.send("GET /pieces HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  const auto oldAnswer = old.readAll();
  EXPECT_THAT(oldAnswer, Not(HasSubstr("Transfer-Encoding")));
  EXPECT_THAT(oldAnswer, HasSubstr("\r\nConnection: close\r\n"));
  EXPECT_EQ(bodyOf(oldAnswer), std::string(1'000'000, 'x'));
}

// A worker reads a source's pieces one after the other while the client takes them, the loop sending each meanwhile;
// beside a client that takes nothing, it reads on no further than two pieces past what the client has taken. A source
// that fails meanwhile cuts the answer short.
TEST_F(EventLoop, ReadsOnWhileTheClientKeepsUp) {
  std::atomic<bool> released{false};
  CSlowSource::Counts quick;
  CSlowSource::Counts first;
  CSlowSource::Counts stalled;
  const std::size_t size = 1'000'000;
  m_handler.answer = [&](const http::Request& request) {
    http::Answer answer;
    if (request.target == "/quick")
      answer.source = std::make_unique<CSlowSource>(size, released, false, &quick, 20ms);
    else if (request.target == "/first")
      answer.source = std::make_unique<CSlowSource>(size, released, false, &first, 20ms, /*isFirstQuick*/ true);
    else if (request.target == "/failing")
      answer.source = std::make_unique<CFailingSource>(size, released);
    else
      answer.source = std::make_unique<CSlowSource>(100'000'000, released, false, &stalled);
    return answer;
  };
  // Stopped before the counts go, as the stalled client's source is let go only then.
  test::CLoopbackServer server(m_handler, limits());

  test::CClient client(server.port());
  client.send("GET /quick HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(unchunked(bodyOf(client.readAll())), std::string(size, 'x'));
  const auto pieces = size / (limits().pieceSize + limits().lowMark);
  EXPECT_LE(quick.asked, 3) << "of " << pieces << " pieces";
  // The worker reads the second piece while the first, which the loop read, is sent.
  test::CClient firstQuick(server.port());
  firstQuick.send("GET /first HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(unchunked(bodyOf(firstQuick.readAll())), std::string(size, 'x'));
  EXPECT_LE(first.asked, 4) << "of " << pieces << " pieces";

  test::CClient failing(server.port());
  failing.send("GET /failing HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
  EXPECT_THAT(failing.readAll(), Not(EndsWith("\r\n0\r\n\r\n")));
  EXPECT_TRUE(failing.isReset);

  test::CClient slow(server.port());
  slow.shrinkReceiveBuffer();
  slow.send("GET /stalled HTTP/1.1\r\nHost: a\r\n\r\n");
  // Once the system's buffers are full, nothing more is read.
  ASSERT_TRUE(support::eventually([&] {
    const auto given = stalled.given.load();
    std::this_thread::sleep_for(200ms);
    return given > 0 && stalled.given == given;
  }));
  EXPECT_LT(stalled.given, 20'000'000u);
}

TEST_F(EventLoop, ResetsAClientWhoseRequestMissesItsDeadline) {
  test::CClient client(m_server.port());
  client.send("GET / HTTP/1.1\r\n");
  EXPECT_GE(secondsUntil([&] { return client.hasNews(); }), 5);
  EXPECT_EQ(client.readAll(), "");
  EXPECT_TRUE(client.isReset);

  test::CClient slowBody(m_server.port());
  slowBody.send("POST / HTTP/1.1\r\nHost: a\r\nConnection: close\r\nContent-Length: 5\r\n\r\nab");
  m_server.advance(4s);
  slowBody.send("cde");
  EXPECT_THAT(slowBody.readAll(), EndsWith("POST / abcde from 127.0.0.1"));
}

// The client that reads nothing of its answer costs a buffer: the others are served meanwhile.
TEST_F(EventLoop, GivesUpAnAnswerThatTheClientDoesNotTake) {
  std::atomic<bool> released{false};
  m_handler.answer = [&](const http::Request& request) {
    http::Answer answer;
    if (request.target == "/large")
      answer.source = std::make_unique<CSlowSource>(100'000'000, released);
    return answer;
  };
  test::CClient stalled(m_server.port());
  stalled.shrinkReceiveBuffer();
  stalled.send("GET /large HTTP/1.1\r\nHost: a\r\n\r\n");

  test::CClient other(m_server.port());
  other.send("GET /small HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
  EXPECT_THAT(other.readAll(), StartsWith("HTTP/1.1 200 OK"));

  EXPECT_GE(secondsUntil([&] { return released.load(); }), 10);
}

// What a source holds between its pieces counts in the answers' budget as its pieces do: beside a client that reads a
// large page slowly, the others wait for their turn rather than hold more.
TEST_F(EventLoop, WhatASourceHoldsBetweenItsPiecesHoldsTheAnswersBudget) {
  auto limited = limits();
  limited.answerBudget = 256 * 1024;
  test::CLoopbackServer server(m_handler, limited);
  std::atomic<bool> released{false};
  const std::size_t heldSize = 20'000'000;
  m_handler.answer = [&](const http::Request& request) {
    http::Answer answer;
    answer.source = std::make_unique<CSlowSource>(request.target == "/held" ? heldSize : 100'000, released,
                                                  request.target == "/held");
    return answer;
  };
  test::CClient slow(server.port());
  slow.send("GET /held HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
  ASSERT_TRUE(support::eventually([&] { return slow.hasNews(); }));

  test::CClient other(server.port());
  other.send("GET /other HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
  auto answer = std::async(std::launch::async, [&] { return other.readAll(); });
  // The clock stands still, so that nothing is given up: the other's body waits as long as the slow client reads not.
  EXPECT_EQ(answer.wait_for(2s), std::future_status::timeout);
  EXPECT_EQ(unchunked(bodyOf(slow.readAll())).size(), heldSize);
  EXPECT_EQ(unchunked(bodyOf(answer.get())), std::string(100'000, 'x'));
}

TEST_F(EventLoop, LeavesNewConnectionsInTheBacklogWhileTheWorkersAreBehind) {
  auto limited = limits();
  limited.maximumHandled = 1;
  std::promise<void> release;
  const auto released = release.get_future().share();
  std::atomic<int> inside{0};
  CHandler handler;
  handler.answer = [&](const http::Request&) {
    ++inside;
    released.wait();
    --inside;
    return http::Answer();
  };
  test::CLoopbackServer server(handler, limited);
  if (!server.backlog())
    GTEST_SKIP() << "this system does not tell how many connections wait on a listening socket";

  test::CClient first(server.port());
  first.send("GET /first HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
  ASSERT_TRUE(support::eventually([&] { return inside == 1; }));
  test::CClient second(server.port());
  second.send("GET /second HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(support::eventually([&] { return server.backlog() == 1u; }));
  EXPECT_EQ(handler.calls, 1);

  release.set_value();
  EXPECT_THAT(first.readAll(), StartsWith("HTTP/1.1 200 OK"));
  EXPECT_THAT(second.readAll(), StartsWith("HTTP/1.1 200 OK"));
  EXPECT_EQ(handler.calls, 2);
}

}  // namespace
}  // namespace web::edge
