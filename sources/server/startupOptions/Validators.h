/*
 * Refuses the value of a command-line option by throwing InvalidArgumentException, whose text
 * names the option, the value and what would have been accepted; a value that passes is left as it
 * is.
 */
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include <Poco/Util/OptionException.h>
#include <Poco/Util/Validator.h>
#include <boost/algorithm/string/join.hpp>
#include <boost/filesystem/operations.hpp>

#include "server/startupOptions/IStartupOptions.h"

namespace startupOptions {

class CMustExistPathValidator : public Poco::Util::Validator {
public:
  void validate(const Poco::Util::Option& option, const std::string& value) override {
    boost::system::error_code unreadable;
    // With an error code, a path that cannot be examined counts as missing and gets the same
    // refusal, instead of a filesystem_error.
    if (!boost::filesystem::exists(value, unreadable))
      throw Poco::Util::InvalidArgumentException(refusal(option.fullName(), value, "paths that exist"));
  }
};

class CListValidator : public Poco::Util::Validator {
public:
  explicit CListValidator(std::vector<std::string> accepted) : m_accepted(std::move(accepted)) {}

  void validate(const Poco::Util::Option& option, const std::string& value) override {
    // The match is exact, case included, and an empty list refuses every value.
    if (std::find(m_accepted.begin(), m_accepted.end(), value) == m_accepted.end())
      throw Poco::Util::InvalidArgumentException(
          refusal(option.fullName(), value, boost::algorithm::join(m_accepted, ", ")));
  }

private:
  const std::vector<std::string> m_accepted;
};

// Enum must provide static isDefined and joinStrings.
template <typename Enum>
class CEnumValidator : public Poco::Util::Validator {
public:
  void validate(const Poco::Util::Option& option, const std::string& value) override {
    if (!Enum::isDefined(value))
      throw Poco::Util::InvalidArgumentException(refusal(option.fullName(), value, Enum::joinStrings(", ")));
  }
};

}  // namespace startupOptions
