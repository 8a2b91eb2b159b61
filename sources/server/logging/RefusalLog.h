#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

#include "shared/Log.h"

/// Writes a warning of a refusal caused from outside, as VIRELO_LOG(warning) does, unless the address has had a line
/// of that kind within the last minute: VIRELO_LOG_REFUSAL(request.peer, "requests for another host") << "text".
/// The kind names the refusals in the plural and is a literal.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define VIRELO_LOG_REFUSAL(address, kind)                          \
  !::shared::CLog::isEnabled(::shared::LogPriority::warning) ||    \
          !::logging::CRefusalLog::instance().admit(address, kind) \
      ? void()                                                     \
      : ::shared::logInternal::EndOfLine() & ::shared::CLog::logStream()->warning()
// NOLINTEND(bugprone-macro-parentheses)

namespace logging {

/// Keeps the log small while strangers are refused, so that a flood of refusals can't push out the lines that matter.
/// An address gets one line of each kind a period; the rest of that period are counted, and once it has ended the
/// count is told in a line of its own ("Left out of the log: 57 more requests for another host from 10.0.0.7 ..."),
/// at the next refusal of any kind. Each kind follows at most kAddressesOfAKind addresses at once, under 200 bytes
/// each; the refusals of further addresses are counted together for the period. A kind thus writes at most twice
/// that many lines and one more a period, however many addresses it comes from, and a flood of one kind leaves the
/// others their room. Any thread may call.
class CRefusalLog {
public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kAddressesOfAKind = 256;

  explicit CRefusalLog(std::function<Clock::time_point()> now = Clock::now,
                       std::chrono::seconds period = std::chrono::minutes(1));
  ~CRefusalLog();
  CRefusalLog(const CRefusalLog&) = delete;
  CRefusalLog& operator=(const CRefusalLog&) = delete;

  /// The one of the process, which VIRELO_LOG_REFUSAL uses.
  static CRefusalLog& instance();

  /// Whether this refusal gets its line. Writes the counts of the periods that have ended, first.
  bool admit(std::string_view address, std::string_view kind);

private:
  struct Implementation;
  const std::unique_ptr<Implementation> m_implementation;
};

}  // namespace logging
