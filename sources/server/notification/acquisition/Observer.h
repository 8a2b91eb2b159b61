#pragma once

#include <mutex>
#include <vector>

#include "server/notification/IObserver.h"
#include "server/notification/acquisition/Notification.h"
#include "server/notification/action/IAction.h"

namespace notification::acquisition {

/// Keeps the acquisitions of the keywords in its filter; an empty filter passes all. Any thread may change the filter.
class CObserver : public IObserver {
public:
  /// Throws CNullReference without an action.
  explicit CObserver(boost::shared_ptr<action::IAction<CNotification>> action, std::vector<int> keywordIds = {});

  void observe(const boost::shared_ptr<INotification>& notification) override;

  /// Replaces the filter in one step, so that no other keyword slips through in between.
  void resetKeywordIdFilter(std::vector<int> keywordIds = {});
  void addKeywordIdFilter(int keywordId);

private:
  bool passes(int keywordId) const;

  const boost::shared_ptr<action::IAction<CNotification>> m_action;
  mutable std::mutex m_mutex;     // guards m_keywordIds
  std::vector<int> m_keywordIds;  // sorted
};

}  // namespace notification::acquisition
