#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <map>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "shared/NamedThread.h"

namespace logging {

/// What keepLogsUnder found and did.
struct LogCheck {
  std::uintmax_t share = 0;                                 // of each log
  std::vector<boost::filesystem::path> changed;             // in the order of the changes
  std::map<boost::filesystem::path, std::uintmax_t> sizes;  // of each log after them, by its file in use
};

/// Brings each log below the folder, the server's and those of the plugins, interpreters and rules, down to its share
/// of `maxSize`: that divided by the number of logs. A log is a file in use ("plugin.log") with its rotated files
/// ("plugin.log.20261229101500.gz"). One past its share loses its rotated files, the least recently written first, and
/// then its file in use is emptied; its writer, which appends, carries on at the new end. The others are left alone,
/// and so are the files that are no log. The log of `roomyLog`, the file in use, loses its rotated files already past
/// three quarters of its share. What it can't read or change it leaves, and it throws nothing.
LogCheck keepLogsUnder(const boost::filesystem::path& folder, std::uintmax_t maxSize,
                       const boost::filesystem::path& roomyLog = {});

/// The room that the lines of the children, which the server writes into its own log, may still take there, so that
/// a child that floods can't take that log past its share. Any thread may call.
class CChildLinesRoom {
public:
  static CChildLinesRoom& instance();

  /// False, and nothing taken, when there is not room enough.
  bool take(std::uintmax_t bytes);
  void set(std::uintmax_t bytes) { m_room = bytes; }

private:
  std::atomic<std::uintmax_t> m_room{std::numeric_limits<std::uintmax_t>::max()};
};

/// Calls keepLogsUnder at once and then once every period, on a thread of its own, until it is destroyed, with the
/// server's log, virelo.log, as the roomy one. After each check, the children's lines get what that log has left of
/// three quarters of its share: the rest is kept for the server's own lines. Once the log has rotated, the check
/// makes room for them again.
class CLogSizeLimit {
public:
  CLogSizeLimit(boost::filesystem::path folder, std::uintmax_t maxSize,
                std::chrono::milliseconds period = std::chrono::minutes(1));
  ~CLogSizeLimit();
  CLogSizeLimit(const CLogSizeLimit&) = delete;
  CLogSizeLimit& operator=(const CLogSizeLimit&) = delete;

  /// Each log's share at the last check, for the children that write a log themselves; 0, for no limit, before the
  /// first. Any thread may call.
  static std::uintmax_t share();

private:
  void check() const;

  const boost::filesystem::path m_folder;
  const std::uintmax_t m_maxSize;
  const std::chrono::milliseconds m_period;
  shared::CNamedThread m_thread;
};

}  // namespace logging
