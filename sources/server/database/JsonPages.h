#pragma once

#include <functional>
#include <string>

namespace database {

/// A list's JSON array, read from the database a page at a time as it is asked for: each call appends the next page's
/// text, "[" before the first and "]" after the last, and says whether more follow. Each page is read in a turn of its
/// own, so that a reader that takes its time between them holds nobody up; the rows are those of the list as its first
/// page found them, less those gone meanwhile. Throws what the database threw. Used by one thread at a time.
using JsonPages = std::function<bool(std::string& text)>;

/// All the pages, for those that need the whole text.
inline std::string wholeList(const JsonPages& pages) {
  std::string text;
  while (pages(text)) {
  }
  return text;
}

}  // namespace database
