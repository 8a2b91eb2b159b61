/*
 * Carries out what scripts ask for: looks up keywords and recipients, sends commands through the
 * plugin gateway, and waits for new values. Plain requests go straight to one of the services,
 * mostly after a check that the keyword exists. Each wait builds a CWait, which registers its
 * mailbox, subscribes to acquisitions and then blocks until a value, the time limit or an
 * interrupt. interruptWaits runs on another thread and reaches the current wait through
 * m_latestWait, under the mutex.
 */
#include "server/automation/script/VScriptApiImplementation.h"

#include <optional>
#include <stdexcept>

#include <boost/date_time/posix_time/time_parsers.hpp>

#include "server/automation/script/IGeneralInfo.h"
#include "server/communication/ISendMessageAsync.h"
#include "server/dataAccessLayer/IKeywordManager.h"
#include "server/database/IDeviceRequester.h"
#include "server/database/IRecipientRequester.h"
#include "server/notification/Helpers.h"
#include "server/notification/acquisition/Observer.h"
#include "shared/Log.h"
#include "shared/NamedThread.h"
#include "shared/Text.h"
#include "shared/dateTime/IsoTime.h"
#include "shared/exception/Exception.h"
#include "shared/plugin/vPluginApi/historization/MessageFormatter.h"

namespace automation::script {

using boost::posix_time::time_duration;
using shared::concat;
using shared::script::vScriptApi::CWaitForEventResult;

namespace {

// The codes posted to a wait's mailbox. Any other result of waitForEvents means that the time has
// passed.
enum WaitEvent { kAcquired, kInterrupted };

// No text means no limit. Otherwise the text is hours, minutes and seconds: "00:01:30" gives 90
// seconds.
time_duration parseTimeout(const std::string& text) {
  return text.empty() ? time_duration(boost::posix_time::pos_infin) : boost::posix_time::duration_from_string(text);
}

// Strictly later than the given time: 10:15:00 gives 10:16:00. A sum of 60 minutes carries over,
// so 23:59:20 gives 00:00:00 of the next day.
boost::posix_time::ptime nextWholeMinute(const boost::posix_time::ptime& time) {
  const auto ofDay = time.time_of_day();
  return {time.date(), time_duration(ofDay.hours(), ofDay.minutes() + 1, 0)};
}

// Logs the failure under the operation's name and throws the same exception on, so the caller
// still sees its type.
template <typename Wait>
auto loggingFailure(const char* operation, const Wait& wait) {
  try {
    return wait();
  } catch (const std::exception& error) {
    VIRELO_LOG(error) << operation << " : " << error.what();
    throw;
  }
}

}  // namespace

/// Has a mailbox of its own, so that a value that was on its way to an earlier wait can't end this one.
class CVScriptApiImplementation::CWait {
public:
  using Notification = notification::acquisition::CNotification;

  explicit CWait(CVScriptApiImplementation& api) : m_api(api) {
    // The check and the registration share one lock. An interrupt thus comes either before, and is
    // seen here, or after, and finds this mailbox; between two separate locks it could be lost,
    // and the wait would go on.
    const std::lock_guard lock(api.m_mutex);
    if (api.m_isInterrupted)
      throw shared::CStopped();
    api.m_latestWait = m_events;
  }

  /// No keywords stand for all.
  void listenTo(const std::vector<int>& keywordIds) {
    // All ids are checked before the subscription, so one unknown id fails the whole wait instead
    // of being waited for in vain.
    for (const int id : keywordIds)
      m_api.checkKeyword(id);
    const auto action = boost::make_shared<notification::action::CEventAction<Notification>>(m_events, kAcquired);
    m_subscriber.emplace(boost::make_shared<notification::acquisition::CObserver>(action, keywordIds));
  }

  /// Null when the time passes first.
  boost::shared_ptr<const database::entities::CAcquisition> forAcquisition(const time_duration& limit) {
    switch (m_events->waitForEvents(limit)) {
      case kAcquired:
        // The value is read from the event that has just been taken, so this must follow
        // waitForEvents.
        return m_events->getEventData<boost::shared_ptr<Notification>>()->getAcquisition();
      case kInterrupted:
        throw shared::CStopped();
      default:
        return {};
    }
  }

private:
  const CVScriptApiImplementation& m_api;
  // Shared, because m_latestWait keeps it after the wait has ended. An interrupt that comes then
  // is posted to a mailbox that nobody reads.
  const boost::shared_ptr<shared::event::CEventHandler> m_events = boost::make_shared<shared::event::CEventHandler>();
  // Stays empty in a wait that listens to no keyword. Declared after the mailbox, so it is
  // destroyed first.
  std::optional<notification::CHelpers::CCustomSubscriber> m_subscriber;
};

CVScriptApiImplementation::CVScriptApiImplementation(Services services, const shared::currentTime::CProvider& clock)
    : m_services(std::move(services)), m_clock(clock) {}

// Friendly names need not be unique, so the matches are gathered over all devices of that name.
// Two devices "Lamp" are fine as long as only one has the keyword; if both have it, this throws
// rather than pick one.
int CVScriptApiImplementation::getKeywordId(const std::string& deviceName, const std::string& keywordName) const {
  std::vector<int> ids;
  for (const auto& device : m_services.devices->getDevicesByFriendlyName(deviceName)) {
    for (const auto& keyword : m_services.keywords->getKeywordsByFriendlyName(device->id(), keywordName))
      ids.push_back(keyword->id());
  }

  const auto subject = keywordName + " for device " + deviceName;
  if (ids.empty())
    throw std::out_of_range("getKeywordId, keyword " + subject + " not found");
  if (ids.size() > 1)
    throw std::out_of_range("getKeywordId, several keywords found for " + subject +
                            ". Please rename keywords or device.");
  return ids.front();
}

int CVScriptApiImplementation::getRecipientId(const std::string& firstName, const std::string& lastName) const {
  try {
    return m_services.recipients->getRecipient(firstName, lastName)->id();
  } catch (const shared::exception::CEmptyResult&) {
    // Turned into the exception type that the other failed lookups here use, with the name that
    // was asked for.
    throw std::out_of_range("getRecipientId, recipient for " + firstName + " " + lastName + " not found");
  }
}

std::vector<int> CVScriptApiImplementation::getKeywordsByCapacity(const std::string& capacity) const {
  std::vector<int> ids;
  for (const auto& keyword : m_services.keywords->getKeywordsByCapacity(capacity))
    ids.push_back(keyword->id());
  return ids;
}

std::string CVScriptApiImplementation::getKeywordName(int keywordId) const {
  return m_services.keywords->getKeyword(keywordId)->friendlyName();
}

std::string CVScriptApiImplementation::getKeywordDeviceName(int keywordId) const {
  const int deviceId = m_services.keywords->getKeyword(keywordId)->deviceId();
  return m_services.devices->getDevice(deviceId, /*blacklistedIncluded*/ false)->friendlyName();
}

std::string CVScriptApiImplementation::getInfo(shared::script::vScriptApi::EInfoKey key) const {
  return m_services.generalInfo->get(key);
}

std::string CVScriptApiImplementation::readKeyword(int keywordId) const {
  checkKeyword(keywordId);
  return m_services.keywords->getKeywordLastData(keywordId, /*throwIfNotExists*/ true);
}

std::string CVScriptApiImplementation::readKeywordDetails(int keywordId) const {
  checkKeyword(keywordId);
  const auto keyword = m_services.keywords->getKeyword(keywordId);
  shared::CDataContainer details;
  details.set("Id", keyword->id());
  details.set("DeviceId", keyword->deviceId());
  details.set("CapacityName", keyword->capacityName());
  details.set("AccessMode", keyword->accessMode());
  details.set("FriendlyName", keyword->friendlyName());
  details.set("Type", keyword->type());
  details.set("Units", keyword->units());
  details.set("TypeInfo", keyword->typeInfo());
  details.set("Measure", keyword->measure());
  details.set("Details", keyword->details());
  details.set("LastAcquisitionValue", keyword->lastAcquisitionValue());
  details.set("LastAcquisitionDate", keyword->lastAcquisitionDate());
  return details.serialize();
}

void CVScriptApiImplementation::writeKeyword(int keywordId, const std::string& newState) {
  checkKeyword(keywordId);
  m_services.pluginGateway->sendCommandAsync(keywordId, newState);
}

// Both ids are checked before anything is sent. The notification then goes out as a command to the
// keyword, with recipient and text packed into its value.
void CVScriptApiImplementation::sendNotification(int keywordId, int recipientId, const std::string& message) {
  checkKeyword(keywordId);
  if (!m_services.recipients->recipientExists(recipientId))
    throw std::out_of_range(concat("Recipient ID#", recipientId, " not found"));
  const shared::plugin::vPluginApi::historization::CMessageFormatter formatter(/*from*/ 0, recipientId, message);
  m_services.pluginGateway->sendCommandAsync(keywordId, formatter.formatValue());
}

std::string CVScriptApiImplementation::waitForNextAcquisition(int keywordId, const std::string& timeout) {
  // The list always holds one id, so it can't be taken for the empty list that stands for all
  // keywords. A timeout gives an empty text.
  return loggingFailure("waitForNextAcquisition", [&] { return nextAcquisition({keywordId}, timeout).second; });
}

std::pair<int, std::string> CVScriptApiImplementation::waitForNextAcquisitions(const std::vector<int>& keywordIds,
                                                                               const std::string& timeout) {
  // An empty list is passed on as it is, and so waits for a value of any keyword, unlike in
  // waitForEvent.
  return loggingFailure("waitForNextAcquisitions", [&] { return nextAcquisition(keywordIds, timeout); });
}

CWaitForEventResult CVScriptApiImplementation::waitForEvent(const std::vector<int>& keywordIds,
                                                            bool receiveDateTimeEvent, const std::string& timeout) {
  return loggingFailure("waitForEvent", [&] { return nextEvent(keywordIds, receiveDateTimeEvent, timeout); });
}

// Lasting: the flag makes later waits throw as they begin, while the event wakes the one that may
// be blocked now. Without the flag, a wait that starts just after this call would not notice it.
void CVScriptApiImplementation::interruptWaits() {
  const std::lock_guard lock(m_mutex);
  m_isInterrupted = true;
  if (m_latestWait)
    m_latestWait->postEvent(kInterrupted);
}

void CVScriptApiImplementation::checkKeyword(int keywordId) const {
  if (!m_services.keywords->keywordExists(keywordId))
    throw std::out_of_range(concat("Keyword ID#", keywordId, " not found"));
}

std::pair<int, std::string> CVScriptApiImplementation::nextAcquisition(const std::vector<int>& keywordIds,
                                                                       const std::string& timeout) {
  CWait wait(*this);
  // Subscribed before the timeout is parsed and the wait begins, so a value that arrives in
  // between is kept in the mailbox.
  wait.listenTo(keywordIds);
  if (const auto acquisition = wait.forAcquisition(parseTimeout(timeout)))
    return {acquisition->keywordId(), acquisition->value()};
  return {-1, {}};
}

CWaitForEventResult CVScriptApiImplementation::nextEvent(const std::vector<int>& keywordIds, bool receiveDateTimeEvent,
                                                         const std::string& timeout) {
  CWait wait(*this);
  // listenTo would take an empty list for all keywords, while here it means none. Such a wait ends
  // by time or by an interrupt only.
  if (!keywordIds.empty())
    wait.listenTo(keywordIds);

  auto limit = parseTimeout(timeout);
  const auto now = m_clock.now();
  const auto minute = nextWholeMinute(now);
  // The minute wins when it comes before the timeout or together with it. At 10:15:20 the next
  // minute is 40 seconds away: a timeout of 60 seconds is cut to 40 and ends as kDateTime, one of
  // 30 stays and ends as kTimeout. Without a timeout the minute always comes first.
  const bool endsAtMinute = receiveDateTimeEvent && minute - now <= limit;
  if (endsAtMinute) {
    limit = minute - now;
    VIRELO_LOG(debug) << "CVScriptApiImplementation::waitForEvent with dateTime event at "
                      << shared::dateTime::toIsoString(minute);
  } else {
    VIRELO_LOG(debug) << "CVScriptApiImplementation::waitForEvent" << (timeout.empty() ? "" : " with timeout event of ")
                      << timeout;
  }

  if (const auto acquisition = wait.forAcquisition(limit)) {
    VIRELO_LOG(debug) << "CVScriptApiImplementation : kKeyword #" << acquisition->keywordId() << " : "
                      << shared::excerpt(acquisition->value());
    return {CWaitForEventResult::kKeyword, acquisition->keywordId(), acquisition->value()};
  }
  VIRELO_LOG(debug) << "CVScriptApiImplementation : kTimeout";
  // The clock is read again, so the script gets the time at which the wait ended and not the
  // planned minute.
  return {endsAtMinute ? CWaitForEventResult::kDateTime : CWaitForEventResult::kTimeout, -1,
          shared::dateTime::toIsoString(m_clock.now())};
}

}  // namespace automation::script
