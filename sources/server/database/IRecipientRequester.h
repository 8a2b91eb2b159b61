#pragma once

#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "server/database/JsonPages.h"
#include "server/database/entities/Entities.h"

namespace database {

/// The people that messages go to, each with the fields (an address, a number) by which a type of plugin reaches them.
/// Any thread may call, and each change is made whole or not at all. A recipient that is not there throws CEmptyResult,
/// a failure of the engine CDatabaseException.
class IRecipientRequester {
public:
  using Recipients = std::vector<boost::shared_ptr<entities::CRecipient>>;
  using Fields = std::vector<boost::shared_ptr<entities::CRecipientField>>;

  virtual ~IRecipientRequester() = default;

  /// Both need the two names, store those fields that have a value in place of all others, and return what is stored.
  /// Adding names that are taken throws CInvalidParameter.
  virtual boost::shared_ptr<entities::CRecipient> addRecipient(const entities::CRecipient& recipient) = 0;
  virtual boost::shared_ptr<entities::CRecipient> updateRecipient(const entities::CRecipient& recipient) = 0;

  /// By first name, then last name.
  virtual Recipients getRecipients() const = 0;
  /// The same list as the JSON array of the records, their fields in it.
  virtual JsonPages getRecipientsAsJson() const = 0;
  virtual boost::shared_ptr<entities::CRecipient> getRecipient(int id) const = 0;
  virtual boost::shared_ptr<entities::CRecipient> getRecipient(const std::string& firstName,
                                                               const std::string& lastName) const = 0;
  virtual bool recipientExists(const std::string& firstName, const std::string& lastName) const = 0;
  virtual bool recipientExists(int id) const = 0;

  virtual void removeRecipient(int id) = 0;
  virtual void removeAllRecipients() = 0;

  /// Whether any recipient has it.
  virtual bool fieldExists(const std::string& fieldName, const std::string& pluginType) const = 0;
  /// Gives the recipient that the record names one more field; throws CInvalidParameter if they have it already.
  virtual boost::shared_ptr<entities::CRecipientField> createField(const entities::CRecipientField& field) = 0;
  /// The recipients that have such a field, for whichever plugin type.
  virtual Recipients findFieldsByNameAndValue(const std::string& fieldName, const std::string& value) const = 0;
  /// As the JSON array of the records, by recipient, plugin type and name.
  virtual JsonPages getFields() const = 0;
  virtual JsonPages getFields(const std::string& fieldName) const = 0;
};

}  // namespace database
