#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <boost/date_time/posix_time/ptime.hpp>

#include "shared/DataContainer.h"

// Reading what a client sent. Each conversion throws on bad input, which the dispatcher makes a failure answer.
namespace web::rest {

/// The words of a URL behind the REST prefix; word 0 is the service's keyword.
using Words = std::vector<std::string>;

/// Splits at every slash and backslash, and drops the empty words.
Words splitWords(std::string_view path);

/// An optional sign, then decimal digits.
int toId(const std::string& word);

/// "20200102T030405", with an optional fraction of a second.
boost::posix_time::ptime toDate(const std::string& word);

/// A body as a record, a pointer to one, or a vector of either. Only the keys that are present are set.
template <typename T>
T parseBody(const std::string& body) {
  return shared::CDataContainer(body).get<T>();
}

}  // namespace web::rest
