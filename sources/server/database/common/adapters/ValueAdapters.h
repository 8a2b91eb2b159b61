#pragma once

#include <functional>
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/tuple/tuple.hpp>

#include "server/database/common/adapters/IResultAdapter.h"

namespace database::common::adapters {

/// Calls `read` on each row. A row on which it throws is logged and skipped, so that it does not hide the others.
void forEachReadableRow(IResultHandler& rows, const std::function<void()>& read);

/// T is int, bool, double, std::string, ptime, CDataContainer or an extended enum.
template <typename T, typename Rows>
T extractValue(const Rows& rows, int column) {
  if constexpr (std::is_same_v<T, int>)
    return rows.extractValueAsInt(column);
  else if constexpr (std::is_same_v<T, bool>)
    return rows.extractValueAsBool(column);
  else if constexpr (std::is_same_v<T, double>)
    return rows.extractValueAsDouble(column);
  else if constexpr (std::is_same_v<T, boost::posix_time::ptime>)
    return rows.extractValueAsBoostTime(column);
  else if constexpr (std::is_same_v<T, shared::CDataContainer>)
    return rows.extractValueAsDataContainer(column);
  else
    return T(rows.extractValueAsString(column));
}

/// The base of the adapters that keep one result for each row. A second select appends to the first.
template <typename T>
class CCollectingAdapter : public IResultAdapterEx<T> {
public:
  std::vector<T> getResults() const override { return m_results; }

  /// getResults without the copy; leaves the adapter empty.
  std::vector<T> takeResults() { return std::exchange(m_results, {}); }

protected:
  std::vector<T> m_results;
};

/// Appends the values of a select of one column to the caller's vector, which must outlive it.
template <typename T>
class CSingleValueAdapterWithContainer : public IResultAdapterEx<T> {
public:
  explicit CSingleValueAdapterWithContainer(std::vector<T>& results) : m_results(results) {}

  bool adapt(IResultHandler& rows) override {
    if (rows.getColumnCount() != 1)
      return false;
    forEachReadableRow(rows, [&] { m_results.push_back(extractValue<T>(rows, 0)); });
    return true;
  }

  std::vector<T> getResults() const override { return m_results; }

private:
  std::vector<T>& m_results;
};

/// Reads a select of one column.
template <typename T>
class CSingleValueAdapter : public CCollectingAdapter<T> {
public:
  bool adapt(IResultHandler& rows) override { return CSingleValueAdapterWithContainer<T>(this->m_results).adapt(rows); }
};

/// Reads the first columns of each row into a tuple. Elements without a column keep their defaults.
template <typename... Types>
class CMultipleValueAdapter : public CCollectingAdapter<boost::tuple<Types...>> {
public:
  bool adapt(IResultHandler& rows) override { return adaptColumns(rows, std::index_sequence_for<Types...>()); }

private:
  template <std::size_t... columns>
  bool adaptColumns(IResultHandler& rows, std::index_sequence<columns...>) {
    const int count = rows.getColumnCount();
    if (count == 0)
      return false;
    forEachReadableRow(rows, [&] {
      this->m_results.emplace_back((int{columns} < count ? extractValue<Types>(rows, columns) : Types())...);
    });
    return true;
  }
};

/// Reads each row as a map from column name to text. Of two columns with one name, the first counts.
class CGenericAdapter : public CCollectingAdapter<std::map<std::string, std::string>> {
public:
  bool adapt(IResultHandler& rows) override;
};

}  // namespace database::common::adapters
