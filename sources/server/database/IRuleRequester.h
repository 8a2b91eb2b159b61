#pragma once

#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "server/database/JsonPages.h"
#include "server/database/entities/Entities.h"

namespace database {

/// The automation rules. Any thread may call. A rule that is not there throws CEmptyResult, but for an update, which
/// throws CDatabaseException as does a failure of the engine.
class IRuleRequester {
public:
  using Rules = std::vector<boost::shared_ptr<entities::CRule>>;

  virtual ~IRuleRequester() = default;

  virtual Rules getRules() const = 0;
  /// The same list as the JSON array of the records.
  virtual JsonPages getRulesAsJson() const = 0;
  virtual Rules getRules(const std::string& interpreterName) const = 0;
  virtual boost::shared_ptr<entities::CRule> getRule(int ruleId) const = 0;

  /// Returns the new id; the record's own is ignored.
  virtual int addRule(const boost::shared_ptr<const entities::CRule>& rule) = 0;
  /// Writes the fields that are defined, but never the model.
  virtual void updateRule(const boost::shared_ptr<const entities::CRule>& rule) = 0;
  virtual void deleteRule(int ruleId) = 0;
};

}  // namespace database
