#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <boost/date_time/posix_time/ptime.hpp>

#include "shared/DataContainer.h"
#include "shared/exception/Exception.h"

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

/// Any other JSON value would read as a record with no field set.
const shared::CDataContainer& requireObject(const shared::CDataContainer& value);

/// A body as a record, or a pointer to one. Only the keys that are present are set.
template <typename Record>
Record parseBody(const std::string& body) {
  return requireObject(shared::CDataContainer(body)).get<Record>();
}

/// A body that is an array of records. They are read one by one, as a container for each element at once would take
/// many times the body.
template <typename Record>
std::vector<Record> parseList(const std::string& body) {
  const shared::CDataContainer list(body);
  if (!list.containsChildArray({}))
    throw shared::exception::COutOfRange(" is not an array");
  std::vector<Record> records;
  for (std::size_t index = 0; list.exists(std::to_string(index)); ++index)
    records.push_back(requireObject(list.get<shared::CDataContainer>(std::to_string(index))).get<Record>());
  return records;
}

}  // namespace web::rest
