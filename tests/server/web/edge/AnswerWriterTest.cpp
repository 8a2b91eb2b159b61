#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "server/web/edge/AnswerWriter.h"
#include "server/web/edge/Transport.h"
#include "server/web/edge/Workers.h"

namespace web::edge {
namespace {

using namespace std::chrono_literals;

// Its first piece is quick, as the first page that a handler makes with its answer is; the others are read on a
// worker.
class CPagedSource : public http::IBodySource {
public:
  explicit CPagedSource(std::size_t size) : m_left(size) {}

  std::optional<std::uint64_t> size() const override { return std::nullopt; }
  bool isQuick() const override { return m_isFirst; }
  bool read(std::string& into, std::size_t most) override {
    m_isFirst = false;
    const auto size = std::min(most, m_left);
    into.append(size, 'x');
    m_left -= size;
    return m_left > 0;
  }
  std::size_t held() const override { return 0; }

private:
  std::size_t m_left;
  bool m_isFirst = true;
};

class CConnection : public CAnswerWriter::IConnection {
public:
  void awaitRoom() override {}
};

// A writer on one end of a pair of sockets whose buffers hold much less than a piece.
class AnswerWriter : public testing::Test {
protected:
  AnswerWriter() {
    std::array<int, 2> ends{};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends.data()) != 0)
      throw std::runtime_error("no pair of sockets");
    const int small = 4096;
    ::setsockopt(ends[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    m_transport = std::make_unique<CTransport>(ends[0], nullptr, 0);
    m_peer = ends[1];
  }
  ~AnswerWriter() override { ::close(m_peer); }

  CAnswerWriter::Result begin(std::size_t budget, std::size_t size) {
    m_writer.reset();  // which gives back what it held of the budget before
    m_budget = std::make_unique<CBudget>(budget);
    m_writer = std::make_unique<CAnswerWriter>(1, *m_transport, m_core, *m_budget, m_limits, m_connection);
    http::Answer answer;
    answer.source = std::make_unique<CPagedSource>(size);
    m_writer->begin(std::move(answer), http::Asked{1, false, true}, "virelo");
    return m_writer->flush();
  }

  // What the peer has been sent, read until nothing more comes.
  std::size_t takeAll() {
    std::size_t taken = 0;
    std::array<char, 64 * 1024> block{};
    for (;;) {
      const auto got = ::read(m_peer, block.data(), block.size());
      if (got <= 0)
        return taken;
      taken += static_cast<std::size_t>(got);
    }
  }

  const http::ConnectionLimits m_limits;
  std::unique_ptr<CTransport> m_transport;
  int m_peer = -1;
  CWorkers m_workers{1};
  CLoopCore m_core{m_workers, [] { return Clock::time_point(1h); }, 8, 16 * 1024};
  CConnection m_connection;
  std::unique_ptr<CBudget> m_budget;
  std::unique_ptr<CAnswerWriter> m_writer;
};

// A worker reads the next piece while the first waits to be sent, and reads on past it only once the client has taken
// the first; without room in the budget for both, the first is sent before the next is asked for.
TEST_F(AnswerWriter, PullsThePieceAfterAQuickFirstOneWhileTheFirstIsSent) {
  const auto piece = m_limits.pieceSize + m_limits.lowMark;
  ASSERT_EQ(begin(m_limits.answerBudget, 10 * piece).outcome, CAnswerWriter::EOutcome::kPulls);
  auto pull = m_writer->startPull();
  ASSERT_TRUE(pull.readingOn);
  EXPECT_EQ(pull.size, piece);
  EXPECT_FALSE(pull.readingOn->readsOn(pull.piecesBefore + 1));

  auto next = CAnswerWriter::readPiece(*pull.source, pull.size, std::move(pull.room));
  for (int turn = 0; turn < 100 && !pull.readingOn->readsOn(pull.piecesBefore + 1); ++turn) {
    takeAll();
    m_writer->flushWhilePulling();
  }
  EXPECT_TRUE(pull.readingOn->readsOn(pull.piecesBefore + 1));
  next.readsOn = true;
  EXPECT_EQ(m_writer->takePiece(next).outcome, CAnswerWriter::EOutcome::kWaits);

  EXPECT_EQ(begin(piece, 10 * piece).outcome, CAnswerWriter::EOutcome::kWaits);
}

}  // namespace
}  // namespace web::edge
