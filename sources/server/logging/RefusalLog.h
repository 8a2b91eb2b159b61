#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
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

/// Keeps the log small whatever comes from outside, so that a flood can't push out the lines that matter. A source (an
/// address, a plugin, a rule) gets a few lines of each kind a period: one refusal of a kind, kLinesOfASource of the
/// lines that it causes (CLog's source rule), kChildBytes of a child's output; the rest of that period are counted, and
/// once it has ended the count is told in a line of its own ("Left out of the log: 57 more requests for another host
/// from 10.0.0.7 ..."), at the next line of any kind. Each kind follows at most kAddressesOfAKind sources at once,
/// under 200 bytes each; the lines of further sources are counted together for the period. A kind thus writes at most
/// its allowance for each of those, twice, and one more line a period, however many sources it comes from, and a
/// flood of one kind leaves the others their room. Any thread may call.
class CRefusalLog {
public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kAddressesOfAKind = 256;
  static constexpr std::uint64_t kLinesOfASource = 10;
  static constexpr std::uint64_t kChildBytes = 32 * 1024;

  explicit CRefusalLog(std::function<Clock::time_point()> now = Clock::now,
                       std::chrono::seconds period = std::chrono::minutes(1));
  ~CRefusalLog();
  CRefusalLog(const CRefusalLog&) = delete;
  CRefusalLog& operator=(const CRefusalLog&) = delete;

  /// The one of the process, which VIRELO_LOG_REFUSAL uses.
  static CRefusalLog& instance();

  /// Whether this line gets written: the first of a period always is, the next while the source's lines of this kind
  /// in the period cost at most `allowance` together. Writes the counts of the periods that have ended, first.
  bool admit(std::string_view source, std::string_view kind, std::uint64_t cost = 1, std::uint64_t allowance = 1);

  /// CLog's source rule: kLinesOfASource lines a period for each source.
  static bool admitSourceLine(std::string_view source);

private:
  struct Implementation;
  const std::unique_ptr<Implementation> m_implementation;
};

}  // namespace logging
