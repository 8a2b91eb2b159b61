#include "server/notification/acquisition/Observer.h"

#include <algorithm>

#include "shared/exception/Exception.h"

namespace notification::acquisition {

CKeywordFilter::CKeywordFilter(std::vector<int> keywordIds) {
  reset(std::move(keywordIds));
}

void CKeywordFilter::reset(std::vector<int> keywordIds) {
  std::sort(keywordIds.begin(), keywordIds.end());
  const std::lock_guard lock(m_mutex);
  m_keywordIds = std::move(keywordIds);
}

void CKeywordFilter::add(int keywordId) {
  const std::lock_guard lock(m_mutex);
  const auto place = std::lower_bound(m_keywordIds.begin(), m_keywordIds.end(), keywordId);
  if (place == m_keywordIds.end() || *place != keywordId)
    m_keywordIds.insert(place, keywordId);
}

bool CKeywordFilter::passes(int keywordId) const {
  const std::lock_guard lock(m_mutex);
  return m_keywordIds.empty() || std::binary_search(m_keywordIds.begin(), m_keywordIds.end(), keywordId);
}

CObserver::CObserver(boost::shared_ptr<action::IAction<CNotification>> action, std::vector<int> keywordIds)
    : m_action(std::move(action)), m_filter(std::move(keywordIds)) {
  if (!m_action)
    throw shared::exception::CNullReference("Action can not be null");
}

void CObserver::observe(const boost::shared_ptr<INotification>& notification) {
  const auto acquisition = boost::dynamic_pointer_cast<CNotification>(notification);
  if (acquisition && m_filter.passes(acquisition->getKeywordId()))
    m_action->sendNotification(acquisition);
}

}  // namespace notification::acquisition
