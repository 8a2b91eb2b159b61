#pragma once

#include <chrono>
#include <cstddef>

namespace dataAccessLayer {

/// One source's part in an outage of the database, a plugin instance's: from the first of its values that could not be
/// stored for want of a session, until none of its values waits. Its ingest's thread alone uses it.
///
/// The values wait in the server's memory, so all the sources together hold at most kMostBytes of them; and each
/// waits at most kLongestWait, because a value is dated when it is stored, and a rule that waits for it should hear of
/// it soon. What passes either bound is dropped. For the whole server, the outage is told once when its first value
/// waits, and once when its last is done with, with how many were stored and how many dropped.
class CSessionOutage {
public:
  static constexpr std::size_t kMostBytes = 8 * 1024 * 1024;
  static constexpr std::chrono::seconds kLongestWait{60};

  CSessionOutage();
  /// What it holds yet counts as dropped: its source has ended.
  ~CSessionOutage();
  CSessionOutage(const CSessionOutage&) = delete;
  CSessionOutage& operator=(const CSessionOutage&) = delete;

  /// Whether the message fits within the bound of bytes; one that does not is counted as dropped.
  bool hold(std::size_t bytes, std::size_t values);
  enum class EOutcome { kStored, kFailed, kDropped };

  /// A held message is done with. One that failed otherwise than for the session is the caller's to tell.
  void release(std::size_t bytes, std::size_t values, EOutcome outcome);

private:
  std::size_t m_bytes = 0;
  std::size_t m_values = 0;
};

}  // namespace dataAccessLayer
