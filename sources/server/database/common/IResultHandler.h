#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace boost::posix_time {
class ptime;
}
namespace shared {
class CDataContainer;
}

namespace database::common {

/// A cursor over the rows of one select, valid while the adapter that was given it runs. It starts before the first
/// row. Columns count from 0; NULL reads as the empty text, 0 or false.
class IResultHandler {
public:
  virtual ~IResultHandler() = default;

  virtual int getColumnCount() const = 0;
  virtual std::string getColumnName(int column) const = 0;

  /// False after the last row; throws CDatabaseException when the next one cannot be read.
  virtual bool nextStep() = 0;

  virtual bool isValueNull(int column) const = 0;
  virtual std::string extractValueAsString(int column) const = 0;
  /// The same text without a copy, valid until the next step.
  virtual std::string_view extractValueAsText(int column) const = 0;
  /// The text as another writer stored it, which CUtf8Texts reads as UTF-8, or none for NULL: one call for a cell that
  /// is written as it is read. Valid until the next step.
  virtual std::optional<std::string_view> extractValueAsStoredText(int column) const;
  virtual int extractValueAsInt(int column) const = 0;
  /// The same integer, or none for NULL, in one call.
  virtual std::optional<int> extractValueAsIntUnlessNull(int column) const;
  virtual double extractValueAsDouble(int column) const = 0;
  virtual bool extractValueAsBool(int column) const = 0;
  /// Valid until the next step.
  virtual const void* extractValueAsBlob(int column) const = 0;

  /// These throw what their parsers throw.
  boost::posix_time::ptime extractValueAsBoostTime(int column) const;
  shared::CDataContainer extractValueAsDataContainer(int column) const;
};

}  // namespace database::common
