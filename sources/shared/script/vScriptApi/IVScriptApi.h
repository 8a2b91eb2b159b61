#pragma once

#include <string>
#include <utility>
#include <vector>

namespace shared::script::vScriptApi {

/// Numbered as in the script protocol.
enum EInfoKey : int { kSunrise, kSunset, kLatitude, kLongitude, kAltitude, kVireloServerOS, kVireloServerVersion };

struct CWaitForEventResult {
  /// Numbered as in the script protocol.
  enum EResultType { kTimeout, kKeyword, kDateTime };

  EResultType type = kTimeout;
  int keywordId = -1;
  /// The keyword's new value, or else the local time.
  std::string value;
};

/// What one running script can ask of the server. One thread calls at a time.
///
/// Devices and keywords are named by their friendly names; what is not found throws std::out_of_range. A time-out is
/// written "hours:minutes:seconds[.fraction]", and the empty text means no limit. A wait sees only the values that
/// arrive while it lasts.
class IVScriptApi {
public:
  virtual ~IVScriptApi() = default;

  virtual int getKeywordId(const std::string& deviceName, const std::string& keywordName) const = 0;
  virtual int getRecipientId(const std::string& firstName, const std::string& lastName) const = 0;
  virtual std::vector<int> getKeywordsByCapacity(const std::string& capacity) const = 0;
  virtual std::string getKeywordName(int keywordId) const = 0;
  virtual std::string getKeywordDeviceName(int keywordId) const = 0;
  /// Empty when the server can't tell.
  virtual std::string getInfo(EInfoKey key) const = 0;

  /// Empty for a keyword that has no value yet.
  virtual std::string readKeyword(int keywordId) const = 0;
  /// As JSON.
  virtual std::string readKeywordDetails(int keywordId) const = 0;

  virtual void writeKeyword(int keywordId, const std::string& newState) = 0;
  virtual void sendNotification(int keywordId, int recipientId, const std::string& message) = 0;

  /// Empty after the time-out.
  virtual std::string waitForNextAcquisition(int keywordId, const std::string& timeout) = 0;
  /// The keyword and its value; -1 and the empty text after the time-out.
  virtual std::pair<int, std::string> waitForNextAcquisitions(const std::vector<int>& keywordIds,
                                                              const std::string& timeout) = 0;
  /// With `receiveDateTimeEvent`, the next whole minute ends the wait too.
  virtual CWaitForEventResult waitForEvent(const std::vector<int>& keywordIds, bool receiveDateTimeEvent,
                                           const std::string& timeout) = 0;

  /// Makes the current wait and all later ones throw shared::CStopped. Any thread may call this.
  virtual void interruptWaits() = 0;
};

}  // namespace shared::script::vScriptApi
