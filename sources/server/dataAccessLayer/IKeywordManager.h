#pragma once

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <boost/tuple/tuple.hpp>

#include "server/database/JsonPages.h"
#include "server/database/KeywordCriteria.h"
#include "server/database/entities/Entities.h"
#include "shared/plugin/vPluginApi/historization/IHistorizable.h"

namespace dataAccessLayer {

/// Keywords with all that hangs on them: each change is one transaction, and is announced as a change of a
/// database::entities::CKeyword after the commit. Any thread may call. Reads and failures are IKeywordRequester's.
class IKeywordManager {
public:
  using Keywords = std::vector<boost::shared_ptr<database::entities::CKeyword>>;
  using EHistoryDepth = shared::plugin::vPluginApi::EHistoryDepth;
  using EKeywordAccessMode = shared::plugin::vPluginApi::EKeywordAccessMode;
  using EKeywordDataType = shared::plugin::vPluginApi::EKeywordDataType;
  using IHistorizable = shared::plugin::vPluginApi::historization::IHistorizable;
  using LastData = std::function<void(int keywordId, std::string_view value)>;

  virtual ~IKeywordManager() = default;

  virtual bool keywordExists(int deviceId, const std::string& keywordName) const = 0;
  virtual bool keywordExists(int keywordId) const = 0;
  virtual boost::shared_ptr<database::entities::CKeyword> getKeyword(int deviceId,
                                                                     const std::string& keywordName) const = 0;
  virtual boost::shared_ptr<database::entities::CKeyword> getKeyword(int keywordId) const = 0;
  /// With the last value and its date left undefined, as IKeywordRequester reads them.
  virtual boost::shared_ptr<database::entities::CKeyword> getKeywordWithoutLastValue(
      int deviceId, const std::string& keywordName) const = 0;
  virtual Keywords getKeywordsWithoutLastValue(int deviceId) const = 0;
  virtual Keywords getKeywordsByFriendlyName(int deviceId, const std::string& friendlyName) const = 0;
  /// Those of the names that the device has.
  virtual std::set<std::string> getExistingKeywordNames(int deviceId, const std::vector<std::string>& names) const = 0;
  virtual Keywords getAllKeywords() const = 0;
  /// The same list as the JSON array of the records.
  virtual database::JsonPages getAllKeywordsAsJson() const = 0;
  virtual Keywords getKeywords(int deviceId) const = 0;
  /// The same list as the JSON array of the records.
  virtual database::JsonPages getKeywordsAsJson(int deviceId) const = 0;
  virtual Keywords getKeywordsByCapacity(const std::string& capacityName) const = 0;
  virtual Keywords getDeviceKeywordsWithCapacity(int deviceId, const std::string& capacityName,
                                                 const EKeywordAccessMode& accessMode) const = 0;
  virtual database::JsonPages getKeywordsMatchingCriteria(const database::KeywordCriteria& criteria) const = 0;
  virtual boost::shared_ptr<database::entities::CAcquisition> getKeywordLastAcquisition(
      int keywordId, bool throwIfNotExists) const = 0;
  virtual std::string getKeywordLastData(int keywordId, bool throwIfNotExists) const = 0;
  virtual std::vector<boost::tuple<int, std::string>> getKeywordListLastData(
      const std::vector<int>& keywordIds) const = 0;
  virtual void forEachKeywordLastData(std::vector<int> keywordIds, const LastData& each) const = 0;

  /// Announces Create, also for a keyword that the device has already and that stays as it is. Throws COutOfRange for
  /// a keyword or capacity name that could not stand in a URI.
  virtual void addKeyword(int deviceId, const IHistorizable& keyword,
                          const shared::CDataContainer& details = shared::CDataContainer::EmptyContainer) = 0;
  /// All or none, as addKeyword each would. A long batch is written in several transactions, each announced after its
  /// commit; a failure takes away again what the call had added, announcing Delete for it, then throws.
  virtual void addKeywords(int deviceId, const std::vector<boost::shared_ptr<const IHistorizable>>& keywords) = 0;

  /// Not announced.
  virtual void updateKeywordFriendlyName(int deviceId, const std::string& keywordName,
                                         const std::string& newFriendlyName) = 0;
  virtual void updateKeywordFriendlyName(int keywordId, const std::string& newFriendlyName) = 0;

  /// Blacklisting deletes the history. Either direction announces Delete, with the keyword as it was.
  virtual void updateKeywordBlacklistState(int keywordId, bool blacklist) = 0;

  /// Deletes the history too, and announces Delete.
  virtual void removeKeyword(int deviceId, const std::string& keywordName) = 0;
  virtual void removeKeyword(int keywordId) = 0;
};

}  // namespace dataAccessLayer
