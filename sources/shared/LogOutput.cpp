#include "shared/LogOutput.h"

#include <limits>
#include <mutex>

#include <Poco/ConsoleChannel.h>
#include <Poco/FileChannel.h>
#include <Poco/FormattingChannel.h>
#include <Poco/Logger.h>
#include <Poco/PatternFormatter.h>
#include <Poco/SplitterChannel.h>
#include <boost/filesystem/operations.hpp>

namespace shared {
namespace {

/// Passes the lines on while the file has room for them, then drops them; the next line that fits says how many.
class CBoundedChannel : public Poco::Channel {
public:
  CBoundedChannel(Poco::AutoPtr<Poco::Channel> next, boost::filesystem::path file, std::uintmax_t maxSize)
      : m_next(std::move(next)), m_file(std::move(file)), m_maxSize(maxSize) {}

  void log(const Poco::Message& message) override {
    const std::lock_guard lock(m_mutex);
    const auto size = message.getText().size() + kLineFrame;
    if (m_size + size > m_maxSize) {
      // The file may have been rotated or emptied meanwhile.
      boost::system::error_code missing;
      const auto onDisk = boost::filesystem::file_size(m_file, missing);
      m_size = missing ? 0 : onDisk;
      if (m_size + size > m_maxSize) {
        ++m_dropped;
        return;
      }
    }
    if (m_dropped != 0) {
      Poco::Message told(message);
      told.setText(std::to_string(m_dropped) + " lines were dropped : the log had reached its share of the size limit");
      told.setPriority(Poco::Message::PRIO_WARNING);
      m_next->log(told);
      m_size += told.getText().size() + kLineFrame;
      m_dropped = 0;
    }
    m_next->log(message);
    m_size += size;
  }

private:
  /// The time, the thread and the level that the formatter adds to a line, about.
  static constexpr std::size_t kLineFrame = 48;

  Poco::AutoPtr<Poco::Channel> m_next;
  const boost::filesystem::path m_file;
  const std::uintmax_t m_maxSize;
  std::mutex m_mutex;                                                      // guards the counts
  std::uintmax_t m_size = std::numeric_limits<std::uintmax_t>::max() / 2;  // read from the file at the first line
  std::uintmax_t m_dropped = 0;
};

}  // namespace

void sendLogsTo(const LogOutput& output, const std::string& logLevel) {
  const int level = Poco::Logger::parseLevel(logLevel);

  auto formatter = Poco::makeAuto<Poco::PatternFormatter>("%H:%M:%S : %T : [%p] : %t");
  formatter->setProperty("times", "local");

  auto file = Poco::makeAuto<Poco::FileChannel>(output.file.string());
  file->setProperty("times", "local");
  file->setProperty("rotation", "daily");
  file->setProperty("archive", "timestamp");
  file->setProperty("compress", "true");
  file->setProperty("purgeCount", "7");
  file->setProperty("rotateOnOpen", output.rotateOnOpen ? "true" : "false");

  auto destinations = Poco::makeAuto<Poco::SplitterChannel>();
  if (output.alsoToConsole)
    destinations->addChannel(Poco::makeAuto<Poco::ConsoleChannel>());
  destinations->addChannel(file);

  // The empty name stands for the root, once that exists, and for all below it.
  Poco::Logger::root();
  Poco::AutoPtr<Poco::Channel> channel = Poco::makeAuto<Poco::FormattingChannel>(formatter, destinations);
  if (output.maxSize != 0)
    channel = Poco::makeAuto<CBoundedChannel>(channel, output.file, output.maxSize);
  Poco::Logger::setChannel("", channel);
  Poco::Logger::setLevel("", level);
}

}  // namespace shared
