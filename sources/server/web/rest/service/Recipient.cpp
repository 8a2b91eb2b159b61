#include "server/web/rest/service/Recipient.h"

#include "server/database/IDataProvider.h"
#include "server/database/IRecipientRequester.h"
#include "server/web/rest/Routes.h"
#include "server/web/rest/TransactionalMethod.h"

namespace web::rest::service {

namespace entities = database::entities;

void CRecipient::configureDispatcher(CRestDispatcher& dispatcher) {
  const auto transactional = transactionalMethod(m_dataProvider);
  Routes routes(dispatcher, *this, "recipient");
  routes.get("", &CRecipient::getAllRecipients);
  routes.get("*", &CRecipient::getOneRecipient);
  routes.remove("", &CRecipient::deleteAllRecipients, transactional, "unknown exception in deleting a recipient");
  routes.remove("*", &CRecipient::deleteRecipient, transactional, "unknown exception in deleting a recipient");
  routes.post("", &CRecipient::createRecipient, transactional, "unknown exception in creating a new recipient");
  routes.put("*", &CRecipient::updateOneRecipient, transactional, "unknown exception recipient rest method");
  routes.get("field", &CRecipient::getAllFields);
  routes.get("field/*", &CRecipient::getFieldsByName);
}

Answer CRecipient::getAllRecipients() const {
  return generateSuccessJson("recipient", m_dataProvider->getRecipientRequester()->getRecipientsAsJson());
}

Answer CRecipient::getOneRecipient(const Words& words) const {
  return generateSuccess(m_dataProvider->getRecipientRequester()->getRecipient(toId(words[1])));
}

Answer CRecipient::createRecipient(const Words&, const std::string& body) const {
  return generateSuccess(m_dataProvider->getRecipientRequester()->addRecipient(parseBody<entities::CRecipient>(body)));
}

Answer CRecipient::updateOneRecipient(const Words& words, const std::string& body) const {
  const int id = toId(words[1]);
  const auto recipient = parseBody<entities::CRecipient>(body);
  if (!recipient.id.isDefined() || recipient.id() != id)
    return generateError("The recipient id in url does not match request content recipient id");
  return generateSuccess(m_dataProvider->getRecipientRequester()->updateRecipient(recipient));
}

Answer CRecipient::deleteRecipient(const Words& words) const {
  m_dataProvider->getRecipientRequester()->removeRecipient(toId(words[1]));
  return generateSuccess();
}

Answer CRecipient::deleteAllRecipients() const {
  m_dataProvider->getRecipientRequester()->removeAllRecipients();
  return generateSuccess();
}

Answer CRecipient::getAllFields() const {
  return generateSuccessJson("field", m_dataProvider->getRecipientRequester()->getFields());
}

Answer CRecipient::getFieldsByName(const Words& words) const {
  return generateSuccessJson("field", m_dataProvider->getRecipientRequester()->getFields(words[2]));
}

}  // namespace web::rest::service
