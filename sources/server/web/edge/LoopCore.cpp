/*
 * Drives one thread around an epoll set: each pass hands ready keys to the owner, runs what the
 * mailbox received, gives the extra turns asked for, and last calls the timers that are due. The
 * wait before a pass is nil while a turn is owed, and otherwise lasts at most until the earliest
 * timer. Other threads hand over work through the mailbox, whose eventfd sits in the epoll set
 * under its own key; timers and turns have no lock and belong to the loop's thread.
 */
#include "server/web/edge/LoopCore.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <system_error>
#include <tuple>

#include "shared/NamedThread.h"

namespace web::edge {
void CTimers::expire(Clock::time_point now) {
  // The front is looked up afresh each time, as a callback may arm or disarm other timers; one it
  // arms at or before `now` is called within this same run.
  while (!m_armed.empty() && m_armed.front()->m_at <= now) {
    auto& timer = *m_armed.front();
    timer.disarm();
    const auto onDue = timer.m_onDue;  // which may end the timer's owner, and the timer with it
    onDue();
  }
}

std::optional<Clock::time_point> CTimers::next() const {
  if (m_armed.empty())
    return std::nullopt;
  return m_armed.front()->m_at;
}

void CTimers::add(CTimer& timer) {
  timer.m_armedAs = m_arms++;
  m_armed.push_back(&timer);
  rise(m_armed.size() - 1);
}

void CTimers::remove(CTimer& timer) {
  // The last timer fills the hole and may come from another branch, so it may have to go up as
  // well as down. With times 1, 10, 2, 11, 12, 3, 4, removing 11 puts 4 under 10, and 4 must rise.
  const auto place = timer.m_place;
  timer.m_at = Clock::time_point::max();
  auto& last = *m_armed.back();
  m_armed.pop_back();
  // The removed timer was the last one, so its place now lies past the end and must not be
  // written.
  if (&last == &timer)
    return;
  put(place, last);
  if (place > 0 && isEarlier(last, *m_armed[(place - 1) / 2]))
    rise(place);
  else
    sink(place);
}

bool CTimers::isEarlier(const CTimer& timer, const CTimer& other) {
  return std::tie(timer.m_at, timer.m_key, timer.m_armedAs) < std::tie(other.m_at, other.m_key, other.m_armedAs);
}

void CTimers::put(std::size_t place, CTimer& timer) {
  m_armed[place] = &timer;
  timer.m_place = place;
}

void CTimers::rise(std::size_t place) {
  auto& timer = *m_armed[place];
  while (place > 0) {
    const auto parent = (place - 1) / 2;
    if (!isEarlier(timer, *m_armed[parent]))
      break;
    put(place, *m_armed[parent]);
    place = parent;
  }
  put(place, timer);
}

void CTimers::sink(std::size_t place) {
  auto& timer = *m_armed[place];
  while (true) {
    auto child = 2 * place + 1;
    if (child >= m_armed.size())
      break;
    if (child + 1 < m_armed.size() && isEarlier(*m_armed[child + 1], *m_armed[child]))
      ++child;
    if (!isEarlier(*m_armed[child], timer))
      break;
    put(place, *m_armed[child]);
    place = child;
  }
  put(place, timer);
}

void CTimer::arm(Clock::time_point at) {
  if (m_at == at)
    return;
  // The time is part of the heap's order, so the timer leaves the heap before its time changes.
  disarm();
  if (at == Clock::time_point::max())
    return;
  m_at = at;
  m_timers.add(*this);
}

CMailbox::CMailbox() : m_signal(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void CMailbox::push(std::unique_ptr<IPosted> posted) {
  {
    const std::lock_guard lock(m_mutex);
    m_posted.push_back(std::move(posted));
    // A queue that already held something has been signalled for, and take empties it whole.
    if (m_posted.size() > 1)
      return;
  }
  ::eventfd_write(m_signal.get(), 1);
}

void CMailbox::wake() const {
  ::eventfd_write(m_signal.get(), 1);
}

void CMailbox::take(std::vector<std::unique_ptr<IPosted>>& posted) {
  // The signal is cleared before the swap. The other way round, a post made in between would lose
  // its signal, and later ones, finding the queue not empty, would not signal either.
  eventfd_t ignored = 0;
  ::eventfd_read(m_signal.get(), &ignored);
  posted.clear();
  const std::lock_guard lock(m_mutex);
  m_posted.swap(posted);
}

CLoopCore::CLoopCore(CWorkers& workers, Now now, int eventsAtOnce, std::size_t blockSize)
    : m_now(std::move(now)),
      m_workers(workers),
      m_eventsAtOnce(eventsAtOnce),
      m_epoll(::epoll_create1(EPOLL_CLOEXEC)),
      m_mailbox(std::make_shared<CMailbox>()),
      m_block(blockSize) {
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = kMailboxKey;
  if (::epoll_ctl(m_epoll.get(), EPOLL_CTL_ADD, m_mailbox->descriptor(), &event) != 0)
    throw std::system_error(errno, std::generic_category(), "epoll_ctl");
}

CLoopCore::~CLoopCore() {
  stop();
}

void CLoopCore::start(IOwner& owner, std::string name) {
  m_isStopping = false;
  // The thread's stop request is told through the flag, which the loop reads at each wake without a lock.
  m_thread = std::make_unique<shared::CNamedThread>(
      std::move(name), [this, &owner](const shared::CStopRequest&) { run(owner); },
      [this] {
        // Set before the wake: a loop woken first could read false and go back to sleep.
        m_isStopping = true;
        m_mailbox->wake();
      });
}

void CLoopCore::stop() {
  m_thread.reset();
}

// Drops every copy of the key still due. A key already moved to this pass's turns is still called,
// so the owner must bear that.
void CLoopCore::takeTurnBack(std::uint64_t key) {
  m_turnsDue.erase(std::remove(m_turnsDue.begin(), m_turnsDue.end(), key), m_turnsDue.end());
}

bool CLoopCore::watch(int descriptor, std::uint64_t key, std::optional<std::uint32_t>& watched, std::uint32_t events) {
  if (watched == events || (!watched && events == 0))
    return true;
  if (events == 0) {
    ::epoll_ctl(m_epoll.get(), EPOLL_CTL_DEL, descriptor, nullptr);
    watched.reset();
    return true;
  }
  epoll_event event{};
  event.events = events;
  event.data.u64 = key;
  if (::epoll_ctl(m_epoll.get(), watched ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, descriptor, &event) != 0)
    return false;
  // Recorded only once epoll has accepted, so that after a refusal `watched` still tells what is
  // in force.
  watched = events;
  return true;
}

void CLoopCore::run(IOwner& owner) {
  std::vector<epoll_event> events(static_cast<std::size_t>(m_eventsAtOnce));
  // Kept from one wake to the next, so that posting seldom allocates more than what is posted.
  std::vector<std::unique_ptr<CMailbox::IPosted>> posted;
  while (true) {
    // An interrupted wait gives -1: no event is looked at, but turns and timers are still served.
    const auto count = ::epoll_wait(m_epoll.get(), events.data(), m_eventsAtOnce, waitingTime());
    for (int index = 0; index < count; ++index) {
      const auto key = events[static_cast<std::size_t>(index)].data.u64;
      if (key != kMailboxKey) {
        owner.onReady(key);
        continue;
      }
      owner.onWoken();
      m_mailbox->take(posted);
      // Work just taken is then destroyed unrun with the vector, and the remaining events are
      // left.
      if (m_isStopping)
        return;
      for (const auto& each : posted)
        each->run();
      posted.clear();
    }
    // What is given or taken back meanwhile is for the next wake.
    m_turnsTaken.swap(m_turnsDue);
    // Keys given as 7, 3, 7 become 3, 7: one turn each.
    std::sort(m_turnsTaken.begin(), m_turnsTaken.end());
    m_turnsTaken.erase(std::unique(m_turnsTaken.begin(), m_turnsTaken.end()), m_turnsTaken.end());
    for (const auto key : m_turnsTaken)
      owner.onReady(key);
    m_turnsTaken.clear();
    // Comes last, so that a key served above can first disarm or move its timer.
    m_timers.expire(m_now());
  }
}

// In milliseconds, up to the next timer; -1 for none.
int CLoopCore::waitingTime() const {
  if (!m_turnsDue.empty())
    return 0;
  const auto next = m_timers.next();
  if (!next)
    return -1;
  // Rounded up, since 0.4 ms cut to 0 would make the loop spin until the timer is due. An overdue
  // timer gives 0; 90 s left gives a wait of 60 s, after which the rest is worked out again.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - m_now()).count();
  return static_cast<int>(std::clamp<decltype(left)>(left, 0, 60'000));
}

}  // namespace web::edge
