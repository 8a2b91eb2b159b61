#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <future>
#include <system_error>
#include <vector>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/interprocess/ipc/message_queue.hpp>
#include <gmock/gmock.h>

#include "shared/communication/QueueLink.h"
#include "shared/exception/Exception.h"
#include "support/Expectations.h"
#include "support/LogCapture.h"

namespace shared::communication {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using support::eventually;
using support::messageOf;
using testing::ElementsAre;
using testing::HasSubstr;
namespace fs = boost::filesystem;
namespace ipc = boost::interprocess;

const auto kOnlyPart = "\0\1"s;

std::string toChild(const CQueueLink& link) {
  return link.id() + ".plugin_IPC.toPlugin";
}

std::string toServer(const CQueueLink& link) {
  return link.id() + ".plugin_IPC.toVirelo";
}

/// A child's end as others build it: on nothing but Boost.
class CPlainPeer {
public:
  explicit CPlainPeer(const CQueueLink& link)
      : m_incoming(ipc::open_only, toChild(link).c_str()), m_outgoing(ipc::open_only, toServer(link).c_str()) {}

  void send(const std::string& part) { m_outgoing.send(part.data(), part.size(), 0); }

  std::string receive(boost::posix_time::time_duration timeout = boost::posix_time::seconds(60)) {
    std::size_t size = 0;
    unsigned priority = 0;
    const auto deadline = boost::posix_time::microsec_clock::universal_time() + timeout;
    m_incoming.timed_receive(m_buffer.data(), m_buffer.size(), size, priority, deadline);
    return m_buffer.substr(0, size);
  }

private:
  ipc::message_queue m_incoming;
  ipc::message_queue m_outgoing;
  std::string m_buffer = std::string(100000, '\0');
};

/// Boost's bookkeeping in the shared memory, for a peer that leaves it as no operation would.
class CQueueInnards {
public:
  using Header = ipc::ipcdetail::mq_hdr_t<ipc::offset_ptr<void>>;

  explicit CQueueInnards(const std::string& name)
      : m_region(ipc::shared_memory_object(ipc::open_only, name.c_str(), ipc::read_write), ipc::read_write) {}

  Header* operator->() const {
    using Segment = ipc::ipcdetail::managed_open_or_create_impl<ipc::shared_memory_object, 0, true, false>;
    return reinterpret_cast<Header*>(static_cast<char*>(m_region.get_address()) +
                                     Segment::ManagedOpenOrCreateUserOffset);
  }

private:
  ipc::mapped_region m_region;
};

/// Make it before the test has threads.
class CChild {
public:
  explicit CChild(const std::function<void()>& body) : m_id(fork()) {
    if (m_id == 0) {
      body();
      _exit(0);
    }
  }

  void waitForEnd() const { waitpid(m_id, nullptr, 0); }
  /// What it gave _exit, or -1 when it ended otherwise.
  int exitCode() const {
    int status = 0;
    waitpid(m_id, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void kill() const {
    ::kill(m_id, SIGKILL);
    waitForEnd();
  }

private:
  pid_t m_id;
};

/// Whether the thread of this name sleeps in a wait of the kernel's. Its state rather than its system call tells: an
/// emulator shows the host's number of the call.
bool sleepsInAWait(const std::string& threadName) {
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm((task.path() / "comm").string());
    std::string name;
    std::getline(comm, name);
    if (name == threadName)
      return support::isAsleep(static_cast<pid_t>(std::stol(task.path().filename().string())));
  }
  return false;
}

TEST(QueueLink, ClosesWhenNoThreadIsLeftToStart) {
  const CChild child([] {
    {
      CQueueLink link(kPluginProtocol, 1h);
      link.start("receiver", [](std::string_view) {});
      if (!eventually([] { return sleepsInAWait("receiver"); }))
        _exit(2);
      // A user but root has a limit of threads; the saved id lets the child be root again to clean up.
      const rlimit oneProcess{1, 1};
      if (setresuid(65534, 65534, 0) != 0 || setrlimit(RLIMIT_NPROC, &oneProcess) != 0)
        _exit(3);
      try {
        std::async(std::launch::async, [] {}).get();
        _exit(4);
      } catch (const std::system_error&) {
      }
      link.close();
      if (setresuid(0, 0, 0) != 0)
        _exit(5);
    }
    _exit(0);
  });
  EXPECT_EQ(child.exitCode(), 0);
}

TEST(QueueLink, MakesPrivateQueuesAndLeavesNoneBehind) {
  std::vector<fs::path> files;
  {
    const CQueueLink link(kPluginProtocol);
    EXPECT_THAT(link.id(), testing::MatchesRegex(R"(vPlugin\.[0-9a-f]{8}-[0-9a-f]{4}-4[-0-9a-f]{21})"));
    EXPECT_NE(link.id(), CQueueLink(kPluginProtocol).id());
    files = {"/dev/shm/" + toChild(link), "/dev/shm/" + toServer(link)};
    for (const auto& file : files)
      EXPECT_EQ(fs::status(file).permissions(), fs::owner_read | fs::owner_write);
  }
  for (const auto& file : files)
    EXPECT_FALSE(fs::exists(file));
}

TEST(QueueLink, SpeaksWithAPeerThatUsesPlainBoost) {
  CQueueLink link(kPluginProtocol, 60s);
  const CChild echo([&] {
    CPlainPeer peer(link);
    for (auto part = peer.receive(); part != kOnlyPart + "end"; part = peer.receive())
      peer.send(part);
  });
  std::vector<std::string> sent;
  std::vector<std::string> received;
  link.start("test", [&](std::string_view message) { received.emplace_back(message); });

  for (int number = 0; number < 1000; ++number)
    link.send(sent.emplace_back(std::to_string(number) + std::string(number % 100 == 0 ? 250000 : 1, 'x')));
  link.send("end");
  echo.waitForEnd();
  link.drainAndClose();

  EXPECT_TRUE(received == sent);
}

TEST(QueueLink, ThrowsForWhatItCannotSend) {
  CQueueLink link(kPluginProtocol, 20ms);
  const auto refusalOf = [&](const std::string& message) {
    return messageOf<exception::CException>([&] { link.send(message); });
  };
  EXPECT_THAT(refusalOf(std::string(100 * 99998 + 1, 'x')), HasSubstr("too big"));

  for (int number = 0; number < 100; ++number)
    link.send(std::to_string(number));
  EXPECT_THAT(refusalOf("one too many"), HasSubstr("the plugin does not read"));
  EXPECT_EQ(CPlainPeer(link).receive(), kOnlyPart + "0");
  link.send("room again");

  link.close();
  EXPECT_THAT(refusalOf("late"), HasSubstr("the plugin has ended"));
}

TEST(QueueLink, WaitsOnlyOnceForAPeerThatDoesNotRead) {
  CQueueLink link(kPluginProtocol, 1s);
  for (int number = 0; number < 100; ++number)
    link.send(std::to_string(number));
  const auto refusalTime = [&] {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(link.send("one too many"), exception::CException);
    return std::chrono::steady_clock::now() - start;
  };
  EXPECT_GE(refusalTime(), 1s);
  EXPECT_LT(refusalTime(), 500ms);

  CPlainPeer(link).receive();
  link.send("room again");
  EXPECT_GE(refusalTime(), 1s) << "a peer that has read is waited for again";
}

TEST(QueueLink, OutlivesAPeerThatDiedHoldingBothLocksInMidMessage) {
  CQueueLink link(kPluginProtocol, 1h);
  CChild([&] {
    CPlainPeer peer(link);
    peer.send(kOnlyPart + "first");
    peer.send(kOnlyPart + "second");
    peer.send(kOnlyPart + "half writ");
    const CQueueInnards outgoing(toServer(link));
    const CQueueInnards incoming(toChild(link));
    outgoing->m_mutex.lock();
    incoming->m_mutex.lock();
    raise(SIGKILL);
  }).waitForEnd();
  std::vector<std::string> received;
  link.start("test", [&](std::string_view message) { received.emplace_back(message); });
  auto sending = std::async(std::launch::async, [&] { link.send("never read"); });

  link.drainAndClose();

  EXPECT_THROW(sending.get(), exception::CException);
  EXPECT_THAT(received, ElementsAre("first", "second"));
}

TEST(QueueLink, MendsTheRingOfAPeerThatDiedInTheMiddleOfCountingAMessage) {
  using Header = CQueueInnards::Header;
  const auto newStart = [](Header& queue) { return (queue.m_cur_first_msg ? queue.m_cur_first_msg : 100) - 1; };
  const std::function<void(Header&)> halfWays[] = {
      [&](Header& queue) { queue.m_cur_first_msg = newStart(queue); },
      [&](Header& queue) { ++queue.m_cur_num_msg; },
      [&](Header& queue) {
        queue.m_cur_first_msg = newStart(queue);
        ++queue.m_cur_num_msg;
      },
      [&](Header& queue) {
        queue.m_cur_first_msg = newStart(queue);
        ++queue.m_cur_num_msg;
        queue.mp_index[queue.m_cur_first_msg]->len = 4;
      },
  };
  for (const auto& halfWay : halfWays) {
    CQueueLink link(kPluginProtocol, 1h);
    CChild([&] {
      CPlainPeer peer(link);
      for (const auto* message : {"first", "second", "third"})
        peer.send(kOnlyPart + message);
      const CQueueInnards outgoing(toServer(link));
      outgoing->m_mutex.lock();
      halfWay(*outgoing.operator->());
      raise(SIGKILL);
    }).waitForEnd();
    std::vector<std::string> received;
    link.start("test", [&](std::string_view message) { received.emplace_back(message); });

    link.drainAndClose();

    EXPECT_THAT(received, ElementsAre("first", "second", "third"));
  }
}

TEST(QueueLink, OutlivesAPeerKilledInMidFloodManyTimesOver) {
  for (int round = 0; round < 100; ++round) {
    // Big messages keep the peer inside the mutex, small ones inside the condition variables.
    const auto numbered = [&](int number) {
      return std::to_string(number) + std::string(round % 2 == 0 ? 90000 : 1, static_cast<char>('a' + number % 26));
    };
    CQueueLink link(kPluginProtocol, 1h);
    const CChild flooder([&] {
      CPlainPeer peer(link);
      for (int number = 0;; ++number) {
        peer.send(kOnlyPart + numbered(number));
        if (round % 3 == 0)
          peer.receive(boost::posix_time::microseconds(1));
      }
    });
    std::atomic<int> count = 0;
    std::atomic<int> damaged = 0;
    link.start("test", [&](std::string_view message) { damaged += message != numbered(count++); });
    auto sending = std::async(std::launch::async, [&] {
      for (;;)
        link.send("command");
    });
    EXPECT_TRUE(eventually([&] { return count > round; }));

    flooder.kill();
    link.drainAndClose();

    EXPECT_THROW(sending.get(), exception::CException);
    ASSERT_EQ(damaged, 0) << "in round " << round;
  }
}

TEST(QueueLink, RefusesCorruptSharedMemory) {
  const std::function<void(const CQueueInnards&)> corruptions[] = {
      [](const auto& queue) { queue->m_cur_num_msg = 101; },
      [](const auto& queue) { queue->m_cur_first_msg = 1 << 30; },
      [](const auto& queue) { queue->top_msg().len = 1 << 30; },
      [](const auto& queue) { queue->mp_index[queue->m_cur_first_msg] += 1 << 20; },
  };
  for (const auto& corrupt : corruptions) {
    const support::CLogCapture log;
    CQueueLink link(kPluginProtocol);
    CPlainPeer(link).send(kOnlyPart + "message");
    corrupt(CQueueInnards(toServer(link)));

    link.start("test", [](std::string_view) { ADD_FAILURE() << "a message was made up"; });
    link.drainAndClose();

    EXPECT_TRUE(log.contains("the queue's memory is corrupt"));
  }
}

}  // namespace
}  // namespace shared::communication
