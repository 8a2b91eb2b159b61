#include "server/logging/LogSizeLimit.h"

#include <algorithm>
#include <ctime>
#include <string_view>
#include <tuple>

#include <boost/filesystem/operations.hpp>

#include "shared/Log.h"
#include "shared/Text.h"

namespace logging {

namespace fs = boost::filesystem;

namespace {

struct LogFile {
  fs::path path;
  std::uintmax_t size;
  std::time_t lastWrite;
};

bool isInUse(const fs::path& file) {
  return file.extension() == ".log";
}

/// A log in use, or one of its rotated files, as "plugin.log.20261229101500.gz". The folder may be shared with others.
bool isLogFile(const fs::path& file) {
  const auto name = file.filename().string();
  std::string_view rest = name;
  if (shared::endsWith(rest, ".gz"))
    rest.remove_suffix(3);
  for (auto dot = rest.rfind('.'); dot != std::string_view::npos && dot > 0; dot = rest.rfind('.')) {
    const auto word = rest.substr(dot + 1);
    if (word == "log")
      return true;
    if (word.empty() || word.find_first_not_of("0123456789") != std::string_view::npos)
      return false;
    rest = rest.substr(0, dot);
  }
  return false;
}

std::vector<LogFile> filesBelow(const fs::path& folder) {
  std::vector<LogFile> files;
  boost::system::error_code error;
  for (fs::recursive_directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
    boost::system::error_code unreadable;
    if (!fs::is_regular_file(entry->symlink_status(unreadable)) || !isLogFile(entry->path()))
      continue;
    const auto size = fs::file_size(entry->path(), unreadable);
    const auto lastWrite = fs::last_write_time(entry->path(), unreadable);
    if (!unreadable)
      files.push_back({entry->path(), size, lastWrite});
  }
  return files;
}

}  // namespace

std::vector<fs::path> keepLogsUnder(const fs::path& folder, std::uintmax_t maxSize) {
  auto files = filesBelow(folder);
  std::uintmax_t total = 0;
  for (const auto& file : files)
    total += file.size;

  // The archives of one log are named after the time of their rotation, which orders them where their times are equal.
  std::sort(files.begin(), files.end(), [](const LogFile& left, const LogFile& right) {
    return std::tie(left.lastWrite, left.path) < std::tie(right.lastWrite, right.path);
  });
  std::vector<fs::path> made;
  for (auto file = files.begin(); total > maxSize && file != files.end(); ++file) {
    if (file->size == 0)
      continue;
    boost::system::error_code error;
    if (isInUse(file->path))
      fs::resize_file(file->path, 0, error);
    else
      fs::remove(file->path, error);
    if (error)
      continue;
    total -= file->size;
    made.push_back(file->path);
  }
  return made;
}

CLogSizeLimit::CLogSizeLimit(fs::path folder, std::uintmax_t maxSize, std::chrono::milliseconds period)
    : m_folder(std::move(folder)), m_maxSize(maxSize), m_period(period), m_thread([this] { run(); }) {}

CLogSizeLimit::~CLogSizeLimit() {
  {
    const std::lock_guard lock(m_mutex);
    m_stopping = true;
  }
  m_stopRequested.notify_all();
  m_thread.join();
}

void CLogSizeLimit::run() {
  shared::CLog::setThreadName("Log size limit");
  std::unique_lock lock(m_mutex);
  do {
    lock.unlock();
    for (const auto& file : keepLogsUnder(m_folder, m_maxSize)) {
      VIRELO_LOG(warning) << "The log files took more than " << m_maxSize << " bytes : " << file.string() << " was "
                          << (isInUse(file) ? "emptied" : "removed");
    }
    lock.lock();
  } while (!m_stopRequested.wait_for(lock, m_period, [this] { return m_stopping; }));
}

}  // namespace logging
