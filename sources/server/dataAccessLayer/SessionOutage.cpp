/*
 * Keeps one tally of an outage for the whole server, shared by all the CSessionOutage objects and
 * guarded by one mutex. The first object to exist opens the outage and logs it; the last to go
 * closes it and logs the totals. In between, hold and release move bytes and values in both the
 * shared tally and the object's own share, so that the destructor can give back exactly what is
 * still held.
 */
#include "server/dataAccessLayer/SessionOutage.h"

#include <mutex>

#include "shared/Log.h"

namespace dataAccessLayer {
namespace {

struct Outage {
  std::mutex mutex;  // guards the rest
  int waitingInstances = 0;
  std::size_t bytes = 0;
  std::size_t stored = 0;
  std::size_t dropped = 0;
  std::chrono::steady_clock::time_point begin;
};

// Made at the first call, which the language keeps to one thread even if several arrive together.
Outage& outage() {
  static Outage state;
  return state;
}

}  // namespace

CSessionOutage::CSessionOutage() {
  auto& state = outage();
  const std::lock_guard lock(state.mutex);
  if (state.waitingInstances++ != 0)
    return;
  // The bytes need no reset: each object gave its share back as it went, so they are 0 here.
  state.stored = state.dropped = 0;
  state.begin = std::chrono::steady_clock::now();
  VIRELO_LOG(warning) << "The database has no session: the plugins' values wait for one, up to "
                      << kMostBytes / (1024 * 1024) << " MiB of them for " << kLongestWait.count() << " s each";
}

CSessionOutage::~CSessionOutage() {
  auto& state = outage();
  const std::lock_guard lock(state.mutex);
  state.bytes -= m_bytes;
  state.dropped += m_values;
  if (--state.waitingInstances != 0)
    return;
  const auto seconds =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - state.begin).count() /
      1000.0;
  if (state.dropped == 0) {
    VIRELO_LOG(information) << "The database has a session again: the " << state.stored
                            << " values that waited for it are stored, after " << seconds << " s";
  } else {
    VIRELO_LOG(warning) << "The database has a session again, or the plugins have stopped: " << state.stored
                        << " values that waited for it are stored, and " << state.dropped
                        << " were dropped, past the bound of " << kMostBytes / (1024 * 1024) << " MiB or "
                        << kLongestWait.count() << " s or as their plugin ended, after " << seconds << " s";
  }
}

bool CSessionOutage::hold(std::size_t bytes, std::size_t values) {
  auto& state = outage();
  const std::lock_guard lock(state.mutex);
  // The bound itself still fits: with 8,388,000 bytes held, a message of 608 is taken and one of
  // 609 refused. A refused message never enters m_values, so the destructor does not count it
  // twice.
  if (state.bytes + bytes > kMostBytes) {
    state.dropped += values;
    return false;
  }
  state.bytes += bytes;
  m_bytes += bytes;
  m_values += values;
  return true;
}

// Needs the same sizes as were given to hold, since the unsigned counts would wrap below 0. Values
// that failed enter neither total.
void CSessionOutage::release(std::size_t bytes, std::size_t values, EOutcome outcome) {
  auto& state = outage();
  const std::lock_guard lock(state.mutex);
  state.bytes -= bytes;
  m_bytes -= bytes;
  m_values -= values;
  if (outcome == EOutcome::kStored)
    state.stored += values;
  else if (outcome == EOutcome::kDropped)
    state.dropped += values;
}

}  // namespace dataAccessLayer
