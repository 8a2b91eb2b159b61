/*
 * Puts the keyword operations of the data access layer in front of the database's keyword
 * requester. Reads are forwarded as they are, with no cache, lock or transaction added, so their
 * results and exceptions are the requester's own. Changes are defined out of line, since most of
 * them combine the requester with transactions, announcements and the removal of acquired values.
 * The object's own state is fixed at construction: the provider, the requester taken from it and
 * the size of a slice.
 */
#pragma once

#include <utility>

#include "server/dataAccessLayer/IKeywordManager.h"
#include "server/database/IDataProvider.h"
#include "server/database/IKeywordRequester.h"
#include "server/database/JsonPages.h"

namespace dataAccessLayer {

// All members are const and nothing is remembered between calls, so two calls affect each other
// only through the database. A new read belongs here as a plain forward; a change that others must
// hear of needs a transaction and an announcement, as in addKeyword.
class CKeywordManager : public IKeywordManager {
public:
  /// A batch of keywords is stored a slice at a time, each in a transaction short enough for others to get their turn.
  explicit CKeywordManager(boost::shared_ptr<database::IDataProvider> dataProvider,
                           std::size_t keywordsPerTransaction = 250);

  // Answers false only where getKeyword throws CEmptyResult; other failures reach the caller.
  bool keywordExists(int deviceId, const std::string& keywordName) const override;
  bool keywordExists(int keywordId) const override;

  // Throws CEmptyResult when the device has no such keyword. keywordExists and the changes that
  // take a name rely on that, and use the result without testing it for null.
  boost::shared_ptr<database::entities::CKeyword> getKeyword(int deviceId, const std::string& name) const override {
    return m_keywords->getKeyword(deviceId, name);
  }
  boost::shared_ptr<database::entities::CKeyword> getKeyword(int keywordId) const override {
    return m_keywords->getKeyword(keywordId);
  }
  boost::shared_ptr<database::entities::CKeyword> getKeywordWithoutLastValue(int deviceId,
                                                                             const std::string& name) const override {
    return m_keywords->getKeywordWithoutLastValue(deviceId, name);
  }
  Keywords getKeywordsWithoutLastValue(int deviceId) const override {
    return m_keywords->getKeywordsWithoutLastValue(deviceId);
  }
  Keywords getKeywordsByFriendlyName(int deviceId, const std::string& friendlyName) const override {
    return m_keywords->getKeywordsByFriendlyName(deviceId, friendlyName);
  }
  std::set<std::string> getExistingKeywordNames(int deviceId, const std::vector<std::string>& names) const override {
    return m_keywords->getExistingKeywordNames(deviceId, names);
  }
  Keywords getAllKeywords() const override { return m_keywords->getAllKeywords(); }
  database::JsonPages getAllKeywordsAsJson() const override { return m_keywords->getAllKeywordsAsJson(); }
  Keywords getKeywords(int deviceId) const override { return m_keywords->getKeywords(deviceId); }
  database::JsonPages getKeywordsAsJson(int deviceId) const override { return m_keywords->getKeywordsAsJson(deviceId); }
  Keywords getKeywordsByCapacity(const std::string& capacityName) const override {
    return m_keywords->getKeywordsByCapacity(capacityName);
  }
  Keywords getDeviceKeywordsWithCapacity(int deviceId, const std::string& capacityName,
                                         const EKeywordAccessMode& accessMode) const override {
    return m_keywords->getDeviceKeywordsWithCapacity(deviceId, capacityName, accessMode);
  }
  database::JsonPages getKeywordsMatchingCriteria(const database::KeywordCriteria& criteria) const override {
    return m_keywords->getKeywordsMatchingCriteria(criteria);
  }
  boost::shared_ptr<database::entities::CAcquisition> getKeywordLastAcquisition(int keywordId,
                                                                                bool throwIfNotExists) const override {
    return m_keywords->getKeywordLastAcquisition(keywordId, throwIfNotExists);
  }
  std::string getKeywordLastData(int keywordId, bool throwIfNotExists) const override {
    return m_keywords->getKeywordLastData(keywordId, throwIfNotExists);
  }
  std::vector<boost::tuple<int, std::string>> getKeywordListLastData(const std::vector<int>& ids) const override {
    return m_keywords->getKeywordListLastData(ids);
  }
  // The ids are taken by value and moved on, so a caller that gives up its vector pays for no
  // copy.
  void forEachKeywordLastData(std::vector<int> ids, const LastData& each) const override {
    m_keywords->forEachKeywordLastData(std::move(ids), each);
  }

  // A name that does not parse as a URI throws COutOfRange before the database is touched.
  void addKeyword(int deviceId, const IHistorizable& keyword, const shared::CDataContainer& details) override;
  // Stores the keywords with empty details. The batch is not one transaction: others may see its
  // first slices before the last is stored, and if a later slice fails, the earlier ones are
  // removed again as far as possible and the error is thrown on.
  void addKeywords(int deviceId, const std::vector<boost::shared_ptr<const IHistorizable>>& keywords) override;
  void updateKeywordFriendlyName(int deviceId, const std::string& keywordName,
                                 const std::string& newFriendlyName) override;
  void updateKeywordFriendlyName(int keywordId, const std::string& newFriendlyName) override;
  // Blacklisting also removes the keyword's summaries and values. Taking it off the blacklist
  // changes the state alone and brings no history back.
  void updateKeywordBlacklistState(int keywordId, bool blacklist) override;
  void removeKeyword(int deviceId, const std::string& keywordName) override;
  // The keyword is gone for others at the commit, while its values may still be under removal
  // until the call returns.
  void removeKeyword(int keywordId) override;

private:
  /// Takes the keywords that the call added away again.
  void forget(int deviceId, const std::vector<std::string>& added) noexcept;

  // Declared before m_keywords, which the constructor obtains from it; members are initialised in
  // the order of their declaration.
  const boost::shared_ptr<database::IDataProvider> m_dataProvider;
  const boost::shared_ptr<database::IKeywordRequester> m_keywords;
  // At least 1, whatever the constructor was given.
  const std::size_t m_keywordsPerTransaction;
};

}  // namespace dataAccessLayer
