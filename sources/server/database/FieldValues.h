#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace database {

/// Records read as the JSON values of their fields, each as the record would write it, in the order of the record's
/// fields: for an answer that writes some of them under keys of its own, without making the records.
struct FieldValues {
  std::size_t fieldsOfARecord = 0;
  std::vector<int> ids;           // of the records, in the order read
  std::string text;               // the values, one after the other
  std::vector<std::size_t> ends;  // of each value in the text, record after record

  /// The record of this id, or ids.size() when there is none. The ids are in order.
  std::size_t find(int id) const {
    const auto found = std::lower_bound(ids.begin(), ids.end(), id);
    return found == ids.end() || *found != id ? ids.size() : static_cast<std::size_t>(found - ids.begin());
  }

  /// Keeps the room.
  void clear() {
    ids.clear();
    text.clear();
    ends.clear();
  }

  std::string_view value(std::size_t record, std::size_t field) const {
    const auto at = record * fieldsOfARecord + field;
    const auto begin = at == 0 ? 0 : ends[at - 1];
    return std::string_view(text).substr(begin, ends[at] - begin);
  }
};

}  // namespace database
