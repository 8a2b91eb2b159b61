#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

namespace database::common::requesters {

/// The values in order, each once: sorted only when they are not, as a list that comes in order costs a look alone.
template <typename T>
std::vector<T> sortedOnce(std::vector<T> values) {
  if (!std::is_sorted(values.begin(), values.end()))
    std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  return values;
}

/// Whether the ids, of which there is one at least, are most of those of their range: an engine walks a range in one
/// search of its key, where it searches the key for each id of a list, and what of the range was not asked for is
/// passed over by the reader.
inline bool fillsItsRange(const std::vector<int>& ids) {
  const auto [lowest, highest] = std::minmax_element(ids.begin(), ids.end());
  const auto width = static_cast<std::int64_t>(*highest) - *lowest + 1;
  return width <= static_cast<std::int64_t>(ids.size() + ids.size() / 4);
}

/// Calls each with every slice of at most `most` items, in order, as a vector of its own: a statement's list of
/// values is bounded by the slice.
template <typename T, typename Each>
void forEachSlice(const std::vector<T>& items, std::size_t most, const Each& each) {
  for (auto first = items.begin(); first != items.end();) {
    const auto last =
        first + static_cast<std::ptrdiff_t>(std::min<std::size_t>(most, static_cast<std::size_t>(items.end() - first)));
    each(std::vector<T>(first, last));
    first = last;
  }
}

}  // namespace database::common::requesters
