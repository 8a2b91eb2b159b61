/*
 * Connects both ends of a channel within one process and checks which caller gets an answer, and
 * what happens on time-outs, garbage and the peer's end. The server end asks and the child end
 * answers; answers that no caller takes go to the handler given at the start, which collects their
 * numbers. Tests send from the child and then drain and close the server, after which the
 * collected numbers are complete and may be read.
 */
#include <future>

#include <gmock/gmock.h>

#include "script_IPC/scriptToVirelo.pb.h"
#include "script_IPC/vireloToScript.pb.h"
#include "shared/communication/Channel.h"
#include "support/Expectations.h"
#include "support/LogCapture.h"

namespace shared::communication {
namespace {

using namespace std::chrono_literals;
using support::eventually;
using support::messageOf;
using testing::ElementsAre;

using Request = script_IPC::toScript::msg;
using Answer = script_IPC::toVirelo::msg;
using ChildChannel = CChannel<Answer, Request>;

Request request(const std::string& text) {
  Request message;
  message.mutable_readkeyword()->set_value(text);
  return message;
}

Answer answer(int number) {
  Answer message;
  message.mutable_readkeyword()->set_keywordid(number);
  return message;
}

int numberOf(const Answer& message) {
  return message.readkeyword().keywordid();
}

class Channel : public testing::Test {
protected:
  Channel() {
    m_server.start("server", [this](const Answer& message) {
      if (!message.has_readkeyword())
        throw unknownMessage(message);
      m_unasked.push_back(numberOf(message));
    });
    m_child.start("child", [this](const Request&) { ++m_requestCount; });
  }

  /// Returns once the child has the request. The number 0 answers any request.
  std::future<int> askFor(int number) {
    // Read before the asking thread starts, or its request might already be counted and the wait
    // below would never succeed.
    const int before = m_requestCount;
    auto result = std::async(std::launch::async, [this, number] {
      const auto isAnswer = [&](const Answer& message) { return numberOf(message) == number || !numberOf(message); };
      return numberOf(m_server.askConcurrently(request("?"), isAnswer, 1h));
    });
    // Waiting here puts callers in the order of the calls to askFor, on which the choice of the
    // oldest depends.
    EXPECT_TRUE(eventually([&] { return m_requestCount > before; }));
    return result;
  }

  support::CLogCapture m_log;
  // This and the counter are declared before the channels whose handlers use them, so they are
  // destroyed after them.
  std::vector<int> m_unasked;
  std::atomic<int> m_requestCount = 0;
  CChannel<Request, Answer> m_server{kScriptProtocol, "the script"};
  // Needs the server's id, so the server must be declared first.
  ChildChannel m_child{kScriptProtocol, ChildChannel::ChildEnd{m_server.id()}};
};

TEST_F(Channel, GivesEachAnswerToTheOldestCallerThatTakesIt) {
  auto first = askFor(1);
  auto second = askFor(2);
  auto third = askFor(3);

  // 3 goes to the third caller and 9 to nobody. 0 suits the first two and goes to the older; 2
  // goes to the second, and the other 2 finds no caller left.
  for (const int number : {3, 9, 0, 2, 2})
    m_child.send(answer(number));
  m_server.drainAndClose();

  EXPECT_EQ(first.get(), 0);
  EXPECT_EQ(second.get(), 2);
  EXPECT_EQ(third.get(), 3);
  EXPECT_THAT(m_unasked, ElementsAre(9, 2));
}

// The peer's Protocol Buffers would refuse the message, and drop it.
TEST_F(Channel, RefusesToSendTextThatIsNotUtf8) {
  EXPECT_EQ(messageOf<shared::exception::CException>([&] { m_server.send(request("no UTF-8 \xe9")); }),
            "CIpcAdapter::send : fail to serialize message");
}

TEST_F(Channel, TreatsAnAnswerAfterTheTimeOutAsUnasked) {
  const auto anything = [](const Answer&) { return true; };
  EXPECT_EQ(messageOf<std::runtime_error>([&] { m_server.ask(request("?"), anything, 10ms); }),
            "No answer from script when sending message 4");

  // The caller has given up, so even a predicate that takes anything no longer claims this answer.
  m_child.send(answer(7));
  m_server.drainAndClose();
  EXPECT_THAT(m_unasked, ElementsAre(7));
}

TEST_F(Channel, GivesUpOnATurnThatDoesNotCome) {
  const auto anything = [](const Answer&) { return true; };
  // ask lets one caller in at a time, unlike askConcurrently, so this call holds the turn until
  // its answer comes.
  auto first = std::async(std::launch::async, [&] { return numberOf(m_server.ask(request("?"), anything, 1h)); });
  EXPECT_TRUE(eventually([&] { return m_requestCount == 1; }));

  EXPECT_THROW(m_server.ask(request("?"), anything, 10ms), std::runtime_error);

  m_child.send(answer(7));
  EXPECT_EQ(first.get(), 7);
  // The second call ran out of time waiting for its turn, so its request was never sent.
  EXPECT_EQ(m_requestCount, 1);
}

TEST_F(Channel, FailsAWaitAtOnceWhenThePeerHasEnded) {
  auto waiting = askFor(1);
  m_server.drainAndClose();
  // The caller's own bound is an hour, so the exception comes from the close.
  EXPECT_THROW(waiting.get(), std::runtime_error);
}

TEST_F(Channel, RefusesToSendTextThatThePeerCouldNotRead) {
  EXPECT_THROW(m_server.send(request("caf\xe9")), exception::CException);
}

TEST_F(Channel, LogsGarbageAndReadsOn) {
  // A bare link to the server's queue sends bytes that the channel itself would never produce.
  CQueueLink(kScriptProtocol, m_server.id()).send("\xff\xff\xff");
  Answer unknown;
  unknown.mutable_getinfo();
  m_child.send(unknown);
  // Sent last, to show that neither the garbage nor the handler's exception has stopped the
  // reading.
  m_child.send(answer(5));
  m_server.drainAndClose();

  const std::string prefix = "Error receiving/processing queue message : Invalid parameter message : ";
  EXPECT_TRUE(m_log.contains(prefix + "fail to parse received data into protobuf format"));
  EXPECT_TRUE(m_log.contains(prefix + "unknown message type 9"));
  EXPECT_THAT(m_unasked, ElementsAre(5));
}

}  // namespace
}  // namespace shared::communication
