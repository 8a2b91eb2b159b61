#pragma once

#include "server/web/rest/service/IRestService.h"

namespace database {
class IDataProvider;
}

namespace web::rest::service {

/// "recipient": the people to whom plugins and rules send messages.
class CRecipient : public IRestService {
public:
  explicit CRecipient(boost::shared_ptr<database::IDataProvider> dataProvider)
      : m_dataProvider(std::move(dataProvider)) {}

  void configureDispatcher(CRestDispatcher& dispatcher) override;

private:
  Answer getAllRecipients() const;
  Answer getOneRecipient(const Words& words) const;
  Answer createRecipient(const Words& words, const std::string& body) const;
  Answer updateOneRecipient(const Words& words, const std::string& body) const;
  Answer deleteRecipient(const Words& words) const;
  Answer deleteAllRecipients() const;
  Answer getAllFields() const;
  Answer getFieldsByName(const Words& words) const;

  const boost::shared_ptr<database::IDataProvider> m_dataProvider;
};

}  // namespace web::rest::service
