#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Server.h"

namespace standIn {

/// What a real plugin must not do, so that the server can be tried against it. The setting "fault" chooses:
///
///   "crash"    writes "crashing as asked" to the standard error and ends with code 3
///   "hang"     stops reading, the request to stop included
///   "garbage"  sends bytes that are no message, then carries on
///   "flood"    counts from 1 to "floodCount" (0: for ever) as fast as the server takes it, each number in one message
///              to the "floodWidth" keywords "counter1", "counter2" and so on; with "floodSize", each value is the
///              number padded with blanks to that many bytes; with "floodPeriodMilliseconds", one number each period
///   "declare"  declares the "declareCount" keywords "keyword1", "keyword2" and so on, in one message, then tells
///              "declared" and their number, which the server stores once it has handled the declaration
class CFaults {
public:
  using Tell = std::function<void(const std::string&)>;

  CFaults(CServer& server, Tell tell) : m_server(server), m_tell(std::move(tell)) {}

  void configure(const shared::CDataContainer& configuration, const std::string& device);

  bool isFlooding() const { return !m_counters.empty() && (m_floodCount == 0 || m_lastNumber < m_floodCount); }
  /// Of the flood, 0 before one.
  long long numbersSent() const { return m_lastNumber; }
  boost::posix_time::time_duration untilNextNumber() const;
  /// Unless it is not yet time.
  void sendNextNumber();

private:
  void sendGarbage() const;
  void startFlood(const shared::CDataContainer& configuration);
  void declareMany(int count) const;

  CServer& m_server;
  const Tell m_tell;
  std::string m_device;
  std::vector<Keyword> m_counters;
  long long m_floodCount = 0;
  long long m_lastNumber = 0;
  std::size_t m_valueSize = 0;
  std::chrono::milliseconds m_period{0};
  std::chrono::steady_clock::time_point m_nextNumber;
};

}  // namespace standIn
