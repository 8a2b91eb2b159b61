#pragma once

#include <vector>

#include "server/database/common/IResultHandler.h"

namespace database::common::adapters {

/// Turns the rows of a select into results. It runs on the caller's thread, possibly under the database's lock, so it
/// waits for nobody.
class IResultAdapter {
public:
  virtual ~IResultAdapter() = default;

  /// False when the columns are not those that the adapter can read, which fails the select.
  virtual bool adapt(IResultHandler& rows) = 0;

  /// Whether the adapter keeps a bounded part of the rows that it is handed, so that an engine that can hand them one
  /// at a time should, rather than take the whole result into its memory first.
  virtual bool keepsLittleOfTheRows() const { return false; }
};

template <typename T>
class IResultAdapterEx : public IResultAdapter {
public:
  virtual std::vector<T> getResults() const = 0;
};

}  // namespace database::common::adapters
