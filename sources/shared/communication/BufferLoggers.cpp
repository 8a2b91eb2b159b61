#include "shared/communication/BufferLoggers.h"

#include <iterator>
#include <string_view>

#include "shared/Log.h"

namespace shared::communication {

using logInternal::ILogStream;

struct CBufferLogger::Level {
  std::string_view name;
  LogPriority priority;
  std::ostream& (ILogStream::*stream)();

  static const Level& named(const std::string& name) {
    static constexpr Level kLevels[] = {{"information", LogPriority::information, &ILogStream::information},
                                        {"fatal", LogPriority::fatal, &ILogStream::fatal},
                                        {"critical", LogPriority::critical, &ILogStream::critical},
                                        {"error", LogPriority::error, &ILogStream::error},
                                        {"warning", LogPriority::warning, &ILogStream::warning},
                                        {"notice", LogPriority::notice, &ILogStream::notice},
                                        {"debug", LogPriority::debug, &ILogStream::debug},
                                        {"trace", LogPriority::trace, &ILogStream::trace}};
    for (const auto& level : kLevels) {
      if (level.name == name)
        return level;
    }
    VIRELO_LOG(warning) << "CAsciiBufferLeveledLogger : unsupported log level " << name
                        << ", will use information level";
    return kLevels[0];
  }
};

CBufferLogger::CBufferLogger(const std::string& logLevel) : m_level(Level::named(logLevel)) {}

void CBufferLogger::log(const char* prefix, const CByteBuffer& buffer) const {
  if (!CLog::isEnabled(m_level.priority))
    return;
  const auto line = CLog::logStream();
  auto& text = (*line.*m_level.stream)() << prefix;
  for (const auto byte : buffer)
    text << dump(byte);
}

std::string CBufferLogger::dump(unsigned char byte) const {
  constexpr std::string_view kDigits = "0123456789abcdef";
  return {kDigits[byte / 16], kDigits[byte % 16], ' '};
}

std::string CAsciiBufferLogger::dump(unsigned char byte) const {
  static constexpr const char* kControls[] = {"<nul>", "<soh>", "<stx>", "<etx>", "<eot>", "<enq>", "<ack>", "<bel>",
                                              "<bs>",  "<tab>", "<lf>",  "<vt>",  "<ff>",  "<cr>",  "<so>",  "<si>",
                                              "<dle>", "<dc1>", "<dc2>", "<dc3>", "<dc4>", "<nak>", "<syn>", "<etb>",
                                              "<can>", "<em>",  "<sub>", "<esc>", "<fs>",  "<gs>",  "<rs>",  "<us>"};
  if (byte < std::size(kControls))
    return kControls[byte];
  return byte == 0x7F ? "<del>" : std::string(1, static_cast<char>(byte));
}

}  // namespace shared::communication
