#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include <boost/shared_ptr.hpp>

namespace Poco {
class Logger;
}

/// Writes one line: VIRELO_LOG(warning) << "text". Below the logger's level the operands are not even evaluated.
/// The operands follow the macro, so its text cannot stand in parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define VIRELO_LOG(level)                                  \
  !::shared::CLog::isEnabled(::shared::LogPriority::level) \
      ? void()                                             \
      : ::shared::logInternal::EndOfLine() & ::shared::CLog::logStream()->level()
// NOLINTEND(bugprone-macro-parentheses)

namespace shared {

/// POCO's priorities, spelt like the operations of ILogStream so that VIRELO_LOG needs one word for both.
enum class LogPriority { fatal = 1, critical, error, warning, notice, information, debug, trace };

namespace logInternal {

/// Collects one line, and emits it when destroyed. Belongs to the thread that made it.
class ILogStream {
public:
  virtual ~ILogStream() = default;

  virtual std::ostream& fatal() = 0;
  virtual std::ostream& critical() = 0;
  virtual std::ostream& error() = 0;
  virtual std::ostream& warning() = 0;
  virtual std::ostream& notice() = 0;
  virtual std::ostream& information() = 0;
  virtual std::ostream& debug() = 0;
  virtual std::ostream& trace() = 0;
};

/// Gives both branches of VIRELO_LOG the type void; & binds less tightly than <<.
struct EndOfLine {
  void operator&(const std::ostream&) const {}
};

}  // namespace logInternal

/// The way to the one logger of the process. Any thread may call.
class CLog {
public:
  static boost::shared_ptr<logInternal::ILogStream> logStream();
  static Poco::Logger& logger();
  static bool isEnabled(LogPriority priority);

  /// Names the calling thread in its log lines and, but for the main thread, in the system, until it ends.
  static void setThreadName(const std::string& name);
  static const std::string& getCurrentThreadName();

  /// Whether a line caused by this source is written; it may write lines of its own, as from no source. Lines go
  /// through it only once it is set, which the server does once, before its other threads log.
  using SourceRule = bool (*)(std::string_view source);
  static void setSourceRule(SourceRule rule);
};

/// While it lives, what its thread logs is caused by `source` (an address, a plugin, a rule), and goes through the
/// source rule of CLog. An empty source is none. It nests: the source of the one before comes back at its end.
class CLogSource {
public:
  explicit CLogSource(std::string source);
  ~CLogSource();
  CLogSource(const CLogSource&) = delete;
  CLogSource& operator=(const CLogSource&) = delete;

  /// The calling thread's, or empty.
  static const std::string& current();

private:
  std::string m_previous;
};

}  // namespace shared
