#include "server/logging/VireloSubModuleProcessLogger.h"

#include "server/logging/LogSizeLimit.h"
#include "server/logging/RefusalLog.h"
#include "shared/Log.h"
#include "shared/Text.h"
#include "shared/exception/Exception.h"

namespace logging {
namespace {

using shared::logInternal::ILogStream;

constexpr const char* kDroppedLines = " lines were dropped : the log had reached its share of the size limit";

std::string_view withoutLineEnd(std::string_view line) {
  for (const auto* end : {"\n", "\r"}) {
    if (shared::endsWith(line, end))
      line.remove_suffix(1);
  }
  return line;
}

/// The first text in square brackets, which is cut from the message together with all that stands before it.
std::string_view extractLevel(std::string_view& message) {
  const auto open = message.find('[');
  const auto close = message.find(']', open);
  if (close == std::string_view::npos)
    return {};
  const auto level = message.substr(open + 1, close - open - 1);
  message.remove_prefix(close + 1);
  return level;
}

void logWithLevel(std::string_view level, std::string_view message) {
  constexpr std::pair<std::string_view, std::ostream& (ILogStream::*)()> kLevels[] = {
      {"Fatal", &ILogStream::fatal},     {"Critical", &ILogStream::critical}, {"Error", &ILogStream::error},
      {"Warning", &ILogStream::warning}, {"Notice", &ILogStream::notice},     {"Information", &ILogStream::information},
      {"Debug", &ILogStream::debug},     {"Trace", &ILogStream::trace},       {"", &ILogStream::information}};
  auto at = &ILogStream::error;
  for (const auto& [name, operation] : kLevels) {
    if (name == level)
      at = operation;
  }
  (*shared::CLog::logStream().*at)() << shared::excerpt(message);
}

/// The time, the thread and the level that the log adds to a line, about.
constexpr std::size_t kLineFrame = 48;

}  // namespace

CVireloSubModuleProcessLogger::~CVireloSubModuleProcessLogger() {
  if (const auto dropped = m_dropped.load())
    VIRELO_LOG(warning) << m_loggerName << " : " << dropped << kDroppedLines;
}

bool CVireloSubModuleProcessLogger::hasRoomFor(std::string_view line) {
  const auto size = std::min(line.size(), shared::Excerpt::kLength) + kLineFrame;
  if (!CRefusalLog::instance().admit(m_loggerName, "lines of its output", size, CRefusalLog::kChildBytes))
    return false;
  if (!CChildLinesRoom::instance().take(size)) {
    ++m_dropped;
    return false;
  }
  if (const auto dropped = m_dropped.exchange(0))
    VIRELO_LOG(warning) << dropped << kDroppedLines;
  return true;
}

void CVireloSubModuleProcessLogger::init() {
  shared::CLog::setThreadName(m_loggerName);
}

void CVireloSubModuleProcessLogger::purgeLogFile() {
  throw shared::exception::CNotImplemented("CVireloSubModuleProcessLogger::purgeLogFile");
}

void CVireloSubModuleProcessLogger::information(const std::string& line) {
  if (!hasRoomFor(line))
    return;
  auto message = withoutLineEnd(line);
  const auto level = extractLevel(message);
  logWithLevel(level, message);
}

void CVireloSubModuleProcessLogger::error(const std::string& line) {
  if (!hasRoomFor(line))
    return;
  VIRELO_LOG(error) << shared::excerpt(withoutLineEnd(line));
}

}  // namespace logging
