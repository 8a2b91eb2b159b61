#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/filesystem/path.hpp>

namespace logging {

/// Brings the log files below the folder, the server's and those of the plugins, interpreters and rules, down to at
/// most `maxSize` bytes together, the least recently written first: a rotated file ("plugin.log.20261229101500.gz") is
/// removed, a file in use ("plugin.log") is emptied, and its writer, which appends, carries on at the new end. Other
/// files count for nothing and are left alone. Returns the files that it changed, in that order. What it can't read or
/// change it leaves, and it throws nothing.
std::vector<boost::filesystem::path> keepLogsUnder(const boost::filesystem::path& folder, std::uintmax_t maxSize);

/// Calls keepLogsUnder at once and then once every period, on a thread of its own, until it is destroyed.
class CLogSizeLimit {
public:
  CLogSizeLimit(boost::filesystem::path folder, std::uintmax_t maxSize,
                std::chrono::milliseconds period = std::chrono::minutes(1));
  ~CLogSizeLimit();
  CLogSizeLimit(const CLogSizeLimit&) = delete;
  CLogSizeLimit& operator=(const CLogSizeLimit&) = delete;

private:
  void run();

  const boost::filesystem::path m_folder;
  const std::uintmax_t m_maxSize;
  const std::chrono::milliseconds m_period;
  std::mutex m_mutex;  // guards m_stopping
  std::condition_variable m_stopRequested;
  bool m_stopping = false;
  std::thread m_thread;
};

}  // namespace logging
