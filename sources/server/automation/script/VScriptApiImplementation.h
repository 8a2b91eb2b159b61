/*
 * Declares the script API that works on the server's own services. The lookups, reads and commands
 * use only the const members, while the waits also share a mailbox pointer and a flag with
 * interruptWaits, under the mutex. interruptWaits is meant for another thread than the one that
 * waits, and is final: no wait can begin after it.
 */
#pragma once

#include <mutex>

#include "server/automation/script/Services.h"
#include "shared/currentTime/Provider.h"
#include "shared/script/vScriptApi/IVScriptApi.h"

namespace shared::event {
class CEventHandler;
}

namespace automation::script {

class CVScriptApiImplementation : public shared::script::vScriptApi::IVScriptApi {
public:
  explicit CVScriptApiImplementation(Services services,
                                     const shared::currentTime::CProvider& clock = shared::currentTime::Provider());

  int getKeywordId(const std::string& deviceName, const std::string& keywordName) const override;
  int getRecipientId(const std::string& firstName, const std::string& lastName) const override;
  std::vector<int> getKeywordsByCapacity(const std::string& capacity) const override;
  std::string getKeywordName(int keywordId) const override;
  std::string getKeywordDeviceName(int keywordId) const override;
  std::string getInfo(shared::script::vScriptApi::EInfoKey key) const override;

  std::string readKeyword(int keywordId) const override;
  std::string readKeywordDetails(int keywordId) const override;

  void writeKeyword(int keywordId, const std::string& newState) override;
  void sendNotification(int keywordId, int recipientId, const std::string& message) override;

  std::string waitForNextAcquisition(int keywordId, const std::string& timeout) override;
  std::pair<int, std::string> waitForNextAcquisitions(const std::vector<int>& keywordIds,
                                                      const std::string& timeout) override;
  shared::script::vScriptApi::CWaitForEventResult waitForEvent(const std::vector<int>& keywordIds,
                                                               bool receiveDateTimeEvent,
                                                               const std::string& timeout) override;
  void interruptWaits() override;

private:
  // One wait, from its registration to its result. Nested, so that it can reach the private mutex,
  // flag and pointer.
  class CWait;

  // Throws std::out_of_range for an unknown id.
  void checkKeyword(int keywordId) const;
  // Gives -1 and an empty text when the time passes first.
  std::pair<int, std::string> nextAcquisition(const std::vector<int>& keywordIds, const std::string& timeout);
  shared::script::vScriptApi::CWaitForEventResult nextEvent(const std::vector<int>& keywordIds,
                                                            bool receiveDateTimeEvent, const std::string& timeout);

  const Services m_services;
  const shared::currentTime::CProvider m_clock;
  std::mutex m_mutex;  // guards the two below
  // Holds one mailbox, so an interrupt wakes only the wait that began last: waits must follow one
  // another. Null until the first wait.
  boost::shared_ptr<shared::event::CEventHandler> m_latestWait;
  // Never goes back to false, so an interrupted object can't wait again.
  bool m_isInterrupted = false;
};

}  // namespace automation::script
