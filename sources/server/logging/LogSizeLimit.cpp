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

/// The file in use whose log the file belongs to: itself, or the one of which it is a rotated file.
fs::path inUseOf(const fs::path& file) {
  if (isInUse(file))
    return file;
  const auto name = file.filename().string();
  return file.parent_path() / name.substr(0, name.rfind(".log.") + 4);
}

std::uintmax_t threeQuarters(std::uintmax_t size) {
  return size / 4 * 3;
}

}  // namespace

LogCheck keepLogsUnder(const fs::path& folder, std::uintmax_t maxSize, const fs::path& roomyLog) {
  std::map<fs::path, std::vector<LogFile>> logs;
  for (auto& file : filesBelow(folder))
    logs[inUseOf(file.path)].push_back(std::move(file));

  LogCheck check;
  check.share = maxSize / std::max<std::size_t>(logs.size(), 1);
  for (auto& [inUse, files] : logs) {
    // The rotated files are named after the time of their rotation, which orders them where their times are equal.
    std::sort(files.begin(), files.end(), [](const LogFile& left, const LogFile& right) {
      return std::tuple(isInUse(left.path), left.lastWrite, left.path) <
             std::tuple(isInUse(right.path), right.lastWrite, right.path);
    });
    auto& total = check.sizes[inUse];
    for (const auto& file : files)
      total += file.size;
    for (const auto& file : files) {
      const auto limit = isInUse(file.path) || inUse != roomyLog ? check.share : threeQuarters(check.share);
      if (total <= limit || file.size == 0)
        continue;
      boost::system::error_code error;
      if (isInUse(file.path))
        fs::resize_file(file.path, 0, error);
      else
        fs::remove(file.path, error);
      if (error)
        continue;
      total -= file.size;
      check.changed.push_back(file.path);
    }
  }
  return check;
}

namespace {

std::atomic<std::uintmax_t>& lastShare() {
  static std::atomic<std::uintmax_t> share{0};
  return share;
}

}  // namespace

std::uintmax_t CLogSizeLimit::share() {
  return lastShare();
}

CChildLinesRoom& CChildLinesRoom::instance() {
  static CChildLinesRoom room;
  return room;
}

bool CChildLinesRoom::take(std::uintmax_t bytes) {
  auto room = m_room.load();
  do {
    if (room < bytes)
      return false;
  } while (!m_room.compare_exchange_weak(room, room - bytes));
  return true;
}

CLogSizeLimit::CLogSizeLimit(fs::path folder, std::uintmax_t maxSize, std::chrono::milliseconds period)
    : m_folder(std::move(folder)),
      m_maxSize(maxSize),
      m_period(period),
      m_thread("Log size limit", [this](const shared::CStopRequest& stop) {
        do
          check();
        while (!stop.waitFor(m_period));
      }) {}

CLogSizeLimit::~CLogSizeLimit() = default;

void CLogSizeLimit::check() const {
  const auto serverLogFile = m_folder / "virelo.log";
  const auto check = keepLogsUnder(m_folder, m_maxSize, serverLogFile);
  for (const auto& file : check.changed) {
    VIRELO_LOG(warning) << "A log took more than its share of " << check.share << " bytes : " << file.string()
                        << " was " << (isInUse(file) ? "emptied" : "removed");
  }
  const auto serverLog = check.sizes.find(serverLogFile);
  const auto used = serverLog == check.sizes.end() ? 0 : serverLog->second;
  const auto forChildren = threeQuarters(check.share);
  CChildLinesRoom::instance().set(forChildren > used ? forChildren - used : 0);
  lastShare() = check.share;
}

}  // namespace logging
