#pragma once

#include <mutex>
#include <utility>
#include <vector>

#include "server/notification/IObserver.h"
#include "server/notification/acquisition/Notification.h"
#include "server/notification/action/IAction.h"

namespace notification::acquisition {

/// The keywords whose acquisitions pass; none passes all. Any thread.
class CKeywordFilter {
public:
  explicit CKeywordFilter(std::vector<int> keywordIds = {});

  /// Replaces the filter in one step, so that no other keyword slips through in between.
  void reset(std::vector<int> keywordIds = {});
  void add(int keywordId);
  bool passes(int keywordId) const;

private:
  mutable std::mutex m_mutex;     // guards m_keywordIds
  std::vector<int> m_keywordIds;  // sorted
};

/// Keeps the acquisitions of the keywords in its filter; an empty filter passes all. Any thread may change the filter.
class CObserver : public IObserver {
public:
  /// Throws CNullReference without an action.
  explicit CObserver(boost::shared_ptr<action::IAction<CNotification>> action, std::vector<int> keywordIds = {});

  void observe(const boost::shared_ptr<INotification>& notification) override;

  /// Replaces the filter in one step, so that no other keyword slips through in between.
  void resetKeywordIdFilter(std::vector<int> keywordIds = {}) { m_filter.reset(std::move(keywordIds)); }
  void addKeywordIdFilter(int keywordId) { m_filter.add(keywordId); }

private:
  const boost::shared_ptr<action::IAction<CNotification>> m_action;
  CKeywordFilter m_filter;
};

}  // namespace notification::acquisition
