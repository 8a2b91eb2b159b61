#pragma once

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <boost/tuple/tuple.hpp>

#include "server/database/FieldValues.h"
#include "server/database/JsonPages.h"
#include "server/database/KeywordCriteria.h"
#include "server/database/entities/Entities.h"

namespace database {

/// The Keyword table alone: it announces nothing and leaves the history be, for which see IKeywordManager. Any thread
/// may call. Blacklisted keywords are read like the others. A keyword that is not there throws CEmptyResult, a failure
/// of the engine CDatabaseException.
class IKeywordRequester {
public:
  using Keywords = std::vector<boost::shared_ptr<entities::CKeyword>>;
  using EHistoryDepth = shared::plugin::vPluginApi::EHistoryDepth;
  using EKeywordAccessMode = shared::plugin::vPluginApi::EKeywordAccessMode;
  using EKeywordDataType = shared::plugin::vPluginApi::EKeywordDataType;
  using LastData = std::function<void(int keywordId, std::string_view value)>;

  virtual ~IKeywordRequester() = default;

  /// Does nothing if the device has a keyword of this name.
  virtual void addKeyword(const entities::CKeyword& newKeyword) = 0;
  /// Keywords of one device, all or none, in a few statements: those that the device has, or that come a second time,
  /// are left out. Returns the names of those added, in order.
  virtual std::vector<std::string> addKeywords(const std::vector<entities::CKeyword>& newKeywords) = 0;

  virtual boost::shared_ptr<entities::CKeyword> getKeyword(int deviceId, const std::string& keywordName) const = 0;
  virtual boost::shared_ptr<entities::CKeyword> getKeyword(int keywordId) const = 0;
  /// The same, or the device's keywords, but with the last value and its date left undefined: for those who only need
  /// the keyword itself, as every value stored does, and would otherwise read a value that may be large each time.
  virtual boost::shared_ptr<entities::CKeyword> getKeywordWithoutLastValue(int deviceId,
                                                                           const std::string& keywordName) const = 0;
  virtual boost::shared_ptr<entities::CKeyword> getKeywordWithoutLastValue(int keywordId) const = 0;
  virtual Keywords getKeywordsWithoutLastValue(int deviceId) const = 0;
  virtual Keywords getKeywordsByFriendlyName(int deviceId, const std::string& friendlyName) const = 0;
  virtual Keywords getKeywordsByFriendlyNames(int deviceId, const std::vector<std::string>& friendlyNames) const = 0;
  /// Those of the names that the device has.
  virtual std::set<std::string> getExistingKeywordNames(int deviceId, const std::vector<std::string>& names) const = 0;
  virtual Keywords getAllKeywords() const = 0;
  /// The same list as the JSON array of the records.
  virtual JsonPages getAllKeywordsAsJson() const = 0;
  virtual Keywords getKeywords(int deviceId) const = 0;
  /// Those of the ids that are there, in the order of their ids, in a statement for each few hundred ids.
  virtual Keywords getKeywordsById(const std::vector<int>& keywordIds) const = 0;
  /// The same as the JSON values of the records' fields, without making the records, into `values`, which it empties
  /// first, keeping its room for the next read. The name and the blacklist flag, which cannot keep a row from being
  /// read, are not read: they hold the blank record's values.
  virtual void getKeywordsFieldValues(const std::vector<int>& keywordIds, FieldValues& values) const = 0;
  /// The keywords of these devices, by device and then by id, in a statement for each few hundred devices.
  virtual Keywords getKeywordsOfDevices(const std::vector<int>& deviceIds) const = 0;
  /// The same list as the JSON array of the records.
  virtual JsonPages getKeywordsAsJson(int deviceId) const = 0;
  virtual Keywords getKeywordsByCapacity(const std::string& capacityName) const = 0;
  /// As the JSON array of the records, in the order of their ids.
  virtual JsonPages getKeywordsMatchingCriteria(const KeywordCriteria& criteria) const = 0;
  virtual Keywords getDeviceKeywordsWithCapacity(int deviceId, const std::string& capacityName,
                                                 const EKeywordAccessMode& accessMode) const = 0;
  /// The same list as the JSON array of the records.
  virtual JsonPages getDeviceKeywordsWithCapacityAsJson(int deviceId, const std::string& capacityName,
                                                        const EKeywordAccessMode& accessMode) const = 0;

  /// A keyword that never had a value gives the empty text, dated now. The flag is about the keyword itself: without
  /// it, one that is not there gives an empty result.
  virtual boost::shared_ptr<entities::CAcquisition> getKeywordLastAcquisition(int keywordId,
                                                                              bool throwIfNotExists) const = 0;
  /// getKeywordLastAcquisition of those of the ids that are there, in the order of their ids, each once.
  virtual std::vector<boost::shared_ptr<entities::CAcquisition>> getKeywordsLastAcquisition(
      const std::vector<int>& keywordIds) const = 0;
  virtual std::string getKeywordLastData(int keywordId, bool throwIfNotExists) const = 0;
  /// The id and last value of those that are there, each once, in the order of their ids.
  virtual std::vector<boost::tuple<int, std::string>> getKeywordListLastData(
      const std::vector<int>& keywordIds) const = 0;
  /// The same, handed to `each` as they are read rather than held all at once; the value is valid during the call.
  virtual void forEachKeywordLastData(std::vector<int> keywordIds, const LastData& each) const = 0;

  virtual void updateKeywordBlacklistState(int keywordId, bool blacklist) = 0;
  virtual void removeKeyword(int keywordId) = 0;
  /// An empty name changes nothing.
  virtual void updateKeywordFriendlyName(int keywordId, const std::string& newFriendlyName) = 0;
  /// False, with nothing changed, for a keyword that is not there or is on the blacklist: a value of it is refused.
  /// Takes the keyword's row until the transaction ends, as lockDeviceKeywords does.
  virtual bool updateLastValue(int keywordId, const boost::posix_time::ptime& valueDate, const std::string& value) = 0;
  /// The same with the date as it is stored, for the value that is being stored with it.
  virtual bool updateLastValue(int keywordId, const std::string& storedDate, const std::string& value) = 0;
  /// Takes the rows of the devices' keywords until the transaction ends, before a change reads them. A value of theirs
  /// that is being stored is then committed first, and the change finds it; one that comes later waits for the change,
  /// and finds what it leaves.
  virtual void lockDeviceKeywords(const std::vector<int>& deviceIds) = 0;
};

}  // namespace database
