/*
 * Adds, blacklists and removes keywords, each within a transaction that also carries the
 * announcement of the change; a new friendly name goes straight to the requester instead.
 * Additions turn the keywords into entities and check their names before a transaction opens, then
 * read the stored rows back to announce them. Removal runs the other way: the keyword is read and
 * announced while it still exists, then its row and summaries go, and its values follow after the
 * commit. The variants that take a device and a name look up the id and hand over to those that
 * take an id.
 */
#include "server/dataAccessLayer/KeywordManager.h"

#include <algorithm>

#include <Poco/Exception.h>
#include <Poco/URI.h>

#include "server/dataAccessLayer/Announce.h"
#include "server/database/IAcquisitionRequester.h"
#include "shared/Log.h"
#include "shared/exception/Exception.h"

namespace dataAccessLayer {
namespace {

using notification::change::EChangeType;

// The parse is run for its failure alone, and the URI itself is thrown away. A name such as "50%"
// is refused, as no hex digits follow the percent sign, and the caller gets COutOfRange with
// Poco's text.
void checkName(const std::string& subject, const std::string& name) {
  try {
    const Poco::URI parsed(name);
  } catch (const Poco::SyntaxException& error) {
    throw shared::exception::COutOfRange("The " + subject +
                                         " name does not match naming rules : " + error.displayText());
  }
}

// The name and the friendly name both start as the keyword's own name, which is why the additions
// can find their new rows by friendly name. No id is set here. A refused name throws before the
// entity is begun.
database::entities::CKeyword makeKeywordEntity(int deviceId, const IKeywordManager::IHistorizable& keyword,
                                               const shared::CDataContainer& details) {
  const auto& capacity = keyword.getCapacity();
  checkName("capacity", capacity.getName());
  checkName("keyword", keyword.getKeyword());

  database::entities::CKeyword entity;
  entity.deviceId = deviceId;
  entity.capacityName = capacity.getName();
  entity.accessMode = keyword.getAccessMode();
  entity.type = capacity.getType();
  entity.units = capacity.getUnit();
  entity.name = keyword.getKeyword();
  entity.friendlyName = keyword.getKeyword();
  entity.measure = keyword.getMeasureType();
  entity.typeInfo = keyword.getTypeInfo();
  entity.historyDepth = keyword.getHistoryDepth();
  entity.details = details;
  return entity;
}

// Existence is asked by reading the keyword. CEmptyResult alone means no; another failure passes
// through, so that a database in trouble is not mistaken for a missing keyword.
template <typename... Key>
bool finds(const database::IKeywordRequester& keywords, const Key&... key) {
  try {
    keywords.getKeyword(key...);
    return true;
  } catch (const shared::exception::CEmptyResult&) {
    return false;
  }
}

}  // namespace

// m_keywords is made from the member, not from the parameter, which has been moved from by then;
// this needs m_dataProvider to be declared first. The slice size is raised to at least 1, because
// with 0 the loop of addKeywords would never advance.
CKeywordManager::CKeywordManager(boost::shared_ptr<database::IDataProvider> dataProvider,
                                 std::size_t keywordsPerTransaction)
    : m_dataProvider(std::move(dataProvider)),
      m_keywords(m_dataProvider->getKeywordRequester()),
      m_keywordsPerTransaction(std::max<std::size_t>(keywordsPerTransaction, 1)) {}

bool CKeywordManager::keywordExists(int deviceId, const std::string& keywordName) const {
  return finds(*m_keywords, deviceId, keywordName);
}

bool CKeywordManager::keywordExists(int keywordId) const {
  return finds(*m_keywords, keywordId);
}

void CKeywordManager::addKeyword(int deviceId, const IHistorizable& keyword, const shared::CDataContainer& details) {
  const auto entity = makeKeywordEntity(deviceId, keyword, details);

  database::CTransaction transaction(*m_dataProvider);
  m_keywords->addKeyword(entity);
  // The entity carries no id, so the row is read back within the same transaction to announce what
  // was stored.
  for (const auto& stored : getKeywordsByFriendlyName(deviceId, entity.friendlyName()))
    announce(transaction, stored, EChangeType::kCreate);
  transaction.commit();
}

// Every name is checked before anything is written. Then only the database can fail, and what it had taken is undone.
void CKeywordManager::addKeywords(int deviceId, const std::vector<boost::shared_ptr<const IHistorizable>>& keywords) {
  std::vector<database::entities::CKeyword> entities;
  entities.reserve(keywords.size());
  for (const auto& keyword : keywords)
    entities.push_back(makeKeywordEntity(deviceId, *keyword, shared::CDataContainer::EmptyContainer));

  // Grows only once a slice is committed, and with the names that the requester returned rather
  // than all those asked for, so that forget takes back nothing else.
  std::vector<std::string> added;
  try {
    // With 600 keywords and slices of 250, the transactions take 250, 250 and 100. If the third
    // fails, `added` holds the names from the first two, and forget removes those before the error
    // goes on to the caller.
    for (auto first = entities.begin(); first != entities.end();) {
      const auto last =
          first + static_cast<std::ptrdiff_t>(std::min<std::size_t>(m_keywordsPerTransaction, entities.end() - first));
      const std::vector<database::entities::CKeyword> slice(first, last);
      std::vector<std::string> names;
      for (const auto& entity : slice)
        names.push_back(entity.friendlyName());

      database::CTransaction transaction(*m_dataProvider);
      const auto addedNow = m_keywords->addKeywords(slice);
      for (const auto& stored : m_keywords->getKeywordsByFriendlyNames(deviceId, names))
        announce(transaction, stored, EChangeType::kCreate);
      transaction.commit();
      added.insert(added.end(), addedNow.begin(), addedNow.end());
      first = last;
    }
  } catch (const std::exception&) {
    forget(deviceId, added);
    throw;
  }
}

// Runs while the caller's error is being handled, so a failure here is logged and must not replace
// it. Each name has its own try: one that cannot be removed does not keep the rest. The removals
// are announced like any other.
void CKeywordManager::forget(int deviceId, const std::vector<std::string>& added) noexcept {
  for (const auto& name : added) {
    try {
      removeKeyword(deviceId, name);
    } catch (const std::exception& error) {
      VIRELO_LOG(error) << "Fail to take back the keyword " << name << " of device " << deviceId << " : "
                        << error.what();
    }
  }
}

void CKeywordManager::updateKeywordFriendlyName(int deviceId, const std::string& keywordName,
                                                const std::string& newFriendlyName) {
  updateKeywordFriendlyName(getKeyword(deviceId, keywordName)->id(), newFriendlyName);
}

void CKeywordManager::updateKeywordFriendlyName(int keywordId, const std::string& newFriendlyName) {
  m_keywords->updateKeywordFriendlyName(keywordId, newFriendlyName);
}

// The keyword's row is written first, so that a value under way is either committed before and removed, or refused.
void CKeywordManager::updateKeywordBlacklistState(int keywordId, bool blacklist) {
  database::inTransaction(*m_dataProvider, [&](database::CTransaction& transaction) {
    // Reading the keyword first also makes an unknown id throw before anything is written.
    announce(transaction, getKeyword(keywordId), EChangeType::kDelete);
    m_keywords->updateKeywordBlacklistState(keywordId, blacklist);
    if (blacklist) {
      const auto acquisitions = m_dataProvider->getAcquisitionRequester();
      acquisitions->removeKeywordSummaries(keywordId);
      // The values are left until after the commit, because their removal in steps does nothing
      // inside a transaction.
      removeValuesAfterCommit(transaction, acquisitions, {keywordId});
    }
    transaction.commit();
  });
}

void CKeywordManager::removeKeyword(int deviceId, const std::string& keywordName) {
  removeKeyword(getKeyword(deviceId, keywordName)->id());
}

// A long history would hold the database for long: its values go once the keyword has, in steps.
// The keyword's row goes first, so that a value under way is either committed before and removed, or refused.
void CKeywordManager::removeKeyword(int keywordId) {
  const auto acquisitions = m_dataProvider->getAcquisitionRequester();
  database::inTransaction(*m_dataProvider, [&](database::CTransaction& transaction) {
    // Must come before the row is removed, since getKeyword would find nothing to announce
    // afterwards.
    announce(transaction, getKeyword(keywordId), EChangeType::kDelete);
    m_keywords->removeKeyword(keywordId);
    acquisitions->removeKeywordSummaries(keywordId);
    transaction.commit();
  });
  // Reached only if the transaction did not throw. If a stop cuts it short, removeForgottenValues
  // finds the values that are left.
  acquisitions->removeValuesInSteps(keywordId);
}

}  // namespace dataAccessLayer
