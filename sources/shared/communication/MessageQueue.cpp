#include "shared/communication/MessageQueue.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <future>
#include <system_error>
#include <thread>
#include <utility>

#include <boost/interprocess/ipc/message_queue.hpp>
#include <boost/interprocess/mapped_region.hpp>
#include <boost/interprocess/shared_memory_object.hpp>
#include <boost/version.hpp>

#include "shared/exception/Exception.h"

#if defined(__SANITIZE_THREAD__)
/// Two that look like races and are none. Giving up the locks of a dead peer maps fresh memory over them while other
/// threads may sleep on them, by design: the futex wake-ups that follow resolve it. POCO, which is not built for the
/// sanitizer, counts the references to the result of the log files' compression, which runs on a thread of its own,
/// with atomics that the sanitizer cannot see, so the deletion of that result looks unordered with its last use.
/// This is the one definition for every program that links the queues.
extern "C" const char* __tsan_default_suppressions() {
  return "race:shared::communication::CMessageQueue::CMemory::abandonLocks\n"
         "race:Poco::ActiveResultHolder\n";
}
#endif

namespace shared::communication {
namespace {

using namespace std::chrono_literals;
namespace ipc = boost::interprocess;

// What follows reads Boost's private layout of a queue, as Boost 1.74 lays it out. Another Boost may lay it out
// otherwise: see that the queue's tests pass with it, then name it here.
static_assert(BOOST_VERSION == 107400, "the message queue's memory is read as Boost 1.74 lays it out");

using Header = ipc::ipcdetail::mq_hdr_t<ipc::offset_ptr<void>>;
using Slot = ipc::ipcdetail::msg_hdr_t<ipc::offset_ptr<void>>;
constexpr std::size_t kHeaderOffset = ipc::ipcdetail::managed_open_or_create_impl<ipc::shared_memory_object, 0, true,
                                                                                  false>::ManagedOpenOrCreateUserOffset;

/// The locks are held for microseconds: one that stays held for this long belongs to a dead or frozen peer.
constexpr auto kJamTime = 200ms;
/// Nothing but the end of its time-out brings a thread back from a condition variable that a dead peer has jammed.
constexpr auto kLongestSleep = 1s;
constexpr auto kRetryPeriod = 2ms;

timespec after(std::chrono::nanoseconds delay, clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  const auto end = std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec) + delay;
  return {static_cast<std::time_t>(end / 1s), static_cast<long>((end % 1s).count())};
}

/// Boost's wrappers hold nothing but the POSIX object, and offer neither a steady clock nor a handle.
template <typename Native, typename Wrapper>
Native* native(Wrapper& wrapper) {
  static_assert(sizeof(Native) == sizeof(Wrapper));
  return reinterpret_cast<Native*>(&wrapper);
}

using Lock = std::unique_ptr<pthread_mutex_t, int (*)(pthread_mutex_t*)>;

}  // namespace

/// The queue's memory, mapped twice: messages are reached through one view and the locks through the other, so that the
/// locks can be given up while the messages stay readable.
class CMessageQueue::CMemory {
public:
  explicit CMemory(const ipc::shared_memory_object& object)
      : m_messages(object, ipc::read_write, 0, Header::get_mem_size(kMessageSize, kCapacity)),
        m_locks(object, ipc::read_write, 0, kHeaderOffset + sizeof(Header)),
        m_index(header().mp_index.get()) {}

  Header& header() const { return headerIn(m_messages); }
  pthread_cond_t* messageArrived() const { return native<pthread_cond_t>(headerIn(m_locks).m_cond_recv); }
  pthread_cond_t* roomMade() const { return native<pthread_cond_t>(headerIn(m_locks).m_cond_send); }

  /// Empty when the mutex stays taken for a moment.
  Lock tryLock() const {
    auto* mutex = native<pthread_mutex_t>(headerIn(m_locks).m_mutex);
    const auto deadline = after(10 * kRetryPeriod, CLOCK_REALTIME);
    return {pthread_mutex_timedlock(mutex, &deadline) == 0 ? mutex : nullptr, pthread_mutex_unlock};
  }

  /// The index is a ring that grows downwards from its first position, which therefore holds the newest message.
  bool push(std::string_view message) {
    const auto [first, count] = ring();
    if (count == kCapacity)
      return false;
    const auto position = (first + kCapacity - 1) % kCapacity;
    auto& slot = slotAt(position);
    std::memcpy(slot.data(), message.data(), message.size());
    slot.len = message.size();
    setRing(position, count + 1);
    return true;
  }

  bool isEmpty() const { return ring().second == 0; }

  bool pop(std::string& message) {
    const auto [first, count] = ring();
    if (count == 0)
      return false;
    auto& slot = slotAt((first + count - 1) % kCapacity);
    message.assign(static_cast<const char*>(slot.data()), checked(slot.len, kMessageSize));
    slot.len = 0;
    slot.priority = 0;
    // Starting over whenever the queue is empty keeps the pages of most slots untouched, and so out of memory.
    setRing(count == 1 ? 0 : first, count - 1);
    return true;
  }

  /// A sender that died holding the mutex may have left the ring half moved, as its start and its count change one
  /// after the other, or the new message half copied, as it is counted before it is copied. Only a slot that holds
  /// no message has the length 0.
  void dropTornMessage() {
    auto* mutex = native<pthread_mutex_t>(header().m_mutex);
    if (pthread_mutex_trylock(mutex) == 0) {
      pthread_mutex_unlock(mutex);
      return;
    }
    auto [first, count] = ring();
    first %= kCapacity;
    bool repaired = false;
    for (; count > 0 && slotAt(first).len == 0; repaired = true) {
      first = (first + 1) % kCapacity;
      --count;
    }
    for (; count > 0 && slotAt((first + count - 1) % kCapacity).len == 0; repaired = true)
      --count;
    for (; count < kCapacity && slotAt((first + count) % kCapacity).len != 0; repaired = true)
      ++count;
    if (!repaired && count > 0) {
      first = (first + 1) % kCapacity;
      --count;
    }
    setRing(first, count);
  }

  /// Puts private zeros, which are free locks, in place of the shared ones, and has the sleepers on those look again.
  void abandonLocks() {
    // A mapping that failed leaves the shared locks in place, to be given up at the next call.
    if (!m_locksAbandoned) {
      m_locksAbandoned = mmap(m_locks.get_address(), m_locks.get_size(), PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED;
    }
    for (const auto* view : {&m_messages, &m_locks}) {
      auto* words = reinterpret_cast<std::uint32_t*>(&headerIn(*view));
      for (std::size_t word = 0; word < sizeof(Header) / sizeof(*words); ++word)
        syscall(SYS_futex, words + word, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
    }
  }

private:
  static Header& headerIn(const ipc::mapped_region& view) {
    return *reinterpret_cast<Header*>(static_cast<char*>(view.get_address()) + kHeaderOffset);
  }

  static std::size_t checked(std::size_t value, std::size_t maximum) {
    if (value > maximum)
      throw exception::CException("the queue's memory is corrupt");
    return value;
  }

  std::pair<std::size_t, std::size_t> ring() const {
    return {checked(header().m_cur_first_msg, kCapacity), checked(header().m_cur_num_msg, kCapacity)};
  }

  void setRing(std::size_t first, std::size_t count) {
    header().m_cur_first_msg = first;
    header().m_cur_num_msg = count;
  }

  Slot& slotAt(std::size_t position) const {
    auto* slot = m_index[position].get();
    const auto offset = reinterpret_cast<std::uintptr_t>(slot) - reinterpret_cast<std::uintptr_t>(&header());
    checked(offset, m_messages.get_size() - kHeaderOffset - sizeof(Slot) - kMessageSize);
    checked(offset % alignof(Slot), 0);
    return *slot;
  }

  const ipc::mapped_region m_messages;
  const ipc::mapped_region m_locks;
  const ipc::offset_ptr<Slot>* const m_index;
  bool m_locksAbandoned = false;
};

class CMessageQueue::CVisit {
public:
  explicit CVisit(CMessageQueue& queue) : m_queue(queue) { count(+1); }
  ~CVisit() { count(-1); }
  CVisit(const CVisit&) = delete;
  CVisit& operator=(const CVisit&) = delete;

private:
  void count(int change) {
    const std::lock_guard lock(m_queue.m_mutex);
    m_queue.m_visitors += change;
    m_queue.m_changed.notify_all();
  }

  CMessageQueue& m_queue;
};

void CMessageQueue::create(const std::string& name) {
  const ipc::message_queue queue(ipc::create_only, name.c_str(), kCapacity, kMessageSize, ipc::permissions(0600));
}

CMessageQueue::CMessageQueue(const std::string& name)
    : m_memory(std::make_unique<CMemory>(ipc::shared_memory_object(ipc::open_only, name.c_str(), ipc::read_write))) {}

CMessageQueue::~CMessageQueue() = default;

// A full queue is rare, so a sender looks again rather than sleep in the shared memory, where close can't reach it.
bool CMessageQueue::send(std::string_view message, std::chrono::steady_clock::time_point deadline) {
  if (message.size() > kMessageSize)
    throw exception::CInvalidParameter("messageSize");
  const CVisit visit(*this);
  while (!m_closed) {
    if (auto lock = m_memory->tryLock(); lock && !m_closed && m_memory->push(message)) {
      const bool receiverSleeps = m_memory->header().m_blocked_receivers != 0;
      lock.reset();
      if (receiverSleeps)
        pthread_cond_signal(m_memory->messageArrived());
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline)
      break;
    std::this_thread::sleep_for(kRetryPeriod);
  }
  return false;
}

bool CMessageQueue::receive(std::string& message) {
  const CVisit visit(*this);
  auto& header = m_memory->header();
  while (!m_closed) {
    for (auto lock = m_memory->tryLock(); lock && !m_closed;) {
      if (m_memory->pop(message)) {
        const bool senderSleeps = header.m_blocked_senders != 0;
        lock.reset();
        if (senderSleeps)
          pthread_cond_signal(m_memory->roomMade());
        return true;
      }
      const auto deadline = after(kLongestSleep, CLOCK_MONOTONIC);
      ++header.m_blocked_receivers;
      pthread_cond_clockwait(m_memory->messageArrived(), lock.get(), CLOCK_MONOTONIC, &deadline);
      --header.m_blocked_receivers;
    }
  }
  return false;
}

bool CMessageQueue::hasMessage() {
  const CVisit visit(*this);
  if (m_closed)
    return false;
  const auto lock = m_memory->tryLock();
  return lock && !m_memory->isEmpty();
}

void CMessageQueue::close() {
  {
    const std::lock_guard lock(m_mutex);
    m_closed = true;
    if (m_visitors == 0)
      return;
  }
  // Waking can jam too, so it is left to a thread that this one can rescue.
  std::future<void> waking;
  try {
    waking = std::async(std::launch::async, [this] { wakeReceiver(); });
  } catch (const std::system_error&) {
    // With no thread to spare, the visitors see the close by themselves, at the end of their longest sleep.
    while (!waitUntilUnvisited(std::chrono::duration_cast<std::chrono::milliseconds>(kLongestSleep) + kJamTime))
      m_memory->abandonLocks();
    return;
  }
  while (waking.wait_for(kJamTime) == std::future_status::timeout)
    m_memory->abandonLocks();
}

// Without the queue's mutex a wake-up can come just too early, so it is repeated.
void CMessageQueue::wakeReceiver() {
  do {
    pthread_cond_broadcast(m_memory->messageArrived());
  } while (!waitUntilUnvisited(kRetryPeriod));
}

bool CMessageQueue::waitUntilUnvisited(std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_mutex);
  return m_changed.wait_for(lock, timeout, [this] { return m_visitors == 0; });
}

bool CMessageQueue::takeRemaining(std::string& message) {
  if (m_takenAfterClose == 0)
    m_memory->dropTornMessage();
  // The limit is for a process that the peer has left behind, and that goes on sending.
  return ++m_takenAfterClose <= kCapacity && m_memory->pop(message);
}

}  // namespace shared::communication
