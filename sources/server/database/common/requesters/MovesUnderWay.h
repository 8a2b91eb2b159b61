#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <boost/date_time/posix_time/ptime.hpp>

#include "server/database/entities/Entities.h"

namespace database::common::requesters {

/// The moves of keywords' histories that are under way, as this process knows them, each by the keyword that it moves
/// from. While a keyword is the target of one, its reads wait and its summaries' refreshes are held for the end of the
/// move. Any thread may call; the normal case, no move at all, costs a load.
class CMovesUnderWay {
public:
  using Time = boost::posix_time::ptime;
  /// A refresh of the summaries of the periods that hold the date, or the making of one.
  struct Refresh {
    Time date;
    std::optional<entities::EAcquisitionSummaryType> made;
  };

  /// Adds the moves that are not known yet; those known stay.
  void learn(const std::vector<std::pair<int, int>>& moves);
  void add(int fromKeywordId, int toKeywordId);
  /// For a move that a rollback undid.
  void forget(int fromKeywordId);

  /// Whether any move is under way.
  bool any() const { return m_any; }
  bool isSource(int keywordId) const;
  /// Waits while the keyword is a target, rechecking `stopped` every second: a stop lets the read go on as it is.
  void awaitTarget(int keywordId, const std::function<bool()>& stopped) const;
  /// Whether the keyword's refreshes are held, and keeps this one if they are.
  bool hold(int keywordId, const Refresh& refresh);

  /// The move's journal row is gone: the target's refreshes are no longer held once no other move into it remains, and
  /// those held are handed over; its reads still wait, until release, which ends the move.
  std::vector<Refresh> finish(int fromKeywordId);
  void release(int fromKeywordId);
  /// For a move that failed on the way, left to the next sweep: its target's reads go on as the history is.
  void abandon(int fromKeywordId);

private:
  mutable std::mutex m_mutex;  // guards all but m_any
  mutable std::condition_variable m_released;
  std::atomic<bool> m_any{false};  // whether any keyword is a target
  struct Move {
    int to;
    bool holds = true;  // the target's refreshes
    bool waits = true;  // the target's reads
  };
  std::map<int, Move> m_moves;   // by the keyword moved from
  std::map<int, int> m_holding;  // to -> moves into it that hold its refreshes
  std::map<int, int> m_waiting;  // to -> moves into it that its reads wait for
  std::map<int, std::vector<Refresh>> m_held;
};

}  // namespace database::common::requesters
