/*
 * Declares the store of server and external settings, together with the subscribers to changes of
 * the former. Getters read through the requester, and the changing methods of the server's
 * settings end in storeAndNotify.
 */
#pragma once

#include <mutex>
#include <vector>

#include "server/dataAccessLayer/IConfigurationManager.h"
#include "server/database/IConfigurationRequester.h"

namespace dataAccessLayer {

class CConfigurationManager : public IConfigurationManager {
public:
  explicit CConfigurationManager(boost::shared_ptr<database::IConfigurationRequester> requester);

  std::optional<std::string> getExternalConfiguration(const std::string& section) const override;
  void saveExternalConfiguration(const std::string& section, const shared::CDataContainer& value) override;

  ServerConfiguration getServerConfiguration() const override;
  void saveServerConfiguration(shared::CDataContainer configuration) override;
  void resetServerConfiguration() override;
  void subscribeOnServerConfigurationChanged(Subscriber subscriber) override;

  shared::CDataContainer getLocation() const override;
  void saveAutoDetectedLocation(const shared::CDataContainer& location) override;
  shared::CDataContainer getBasicAuthentication() const override;
  std::string getDatabaseVersion() const override;

private:
  // Call it with m_mutex held. The subscribers run inside it, on the caller's thread.
  void storeAndNotify(shared::CDataContainer&& configuration);

  const boost::shared_ptr<database::IConfigurationRequester> m_requester;
  // Recursive, because resetServerConfiguration calls saveServerConfiguration with the lock held,
  // and a subscriber may call back into this object.
  std::recursive_mutex m_mutex;  // guards m_subscribers, and makes one step of reading, changing and storing
  std::vector<Subscriber> m_subscribers;
};

}  // namespace dataAccessLayer
