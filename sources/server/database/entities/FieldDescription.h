#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace shared {
class CDataContainer;
}
namespace database::common {
class IResultHandler;
}

namespace database::entities {

class CEntity;

/// How one field of a record is written to JSON, and read from JSON and from a row.
struct FieldDescription {
  /// The cells that a writer of rows writes itself, as appendCellJson would: a text, a JSON text, an integer, a
  /// condition, or a value whose JSON appendTextJson makes of the cell's text.
  enum class Cell { other, text, json, integer, condition, ofText };

  std::string_view key;
  std::string_view column;  // empty, like readCell, for a field that has none
  std::function<void(const CEntity&, shared::CDataContainer&)> writeJson;
  std::function<void(CEntity&, const shared::CDataContainer&)> readJson;
  std::function<void(CEntity&, const common::IResultHandler&, int column)> readCell;
  /// Append the JSON value that writeJson would give the record's field, the record's field once a cell of the row
  /// that is not NULL has been read into it, and the blank record's field once a NULL cell has been read into it.
  std::function<void(const CEntity&, std::string&)> appendJson;
  std::function<void(const CEntity& blank, const common::IResultHandler&, int column, std::string&)> appendCellJson;
  std::function<void(const CEntity& blank, std::string&)> appendNullJson;
  Cell cell = Cell::other;
  /// Of a cell of the form ofText that is not NULL, given as UTF-8.
  std::function<void(std::string_view text, std::string&)> appendTextJson;
  /// The cells of the form ofText hold a few texts over and over, as an enumeration's names: a writer of rows may
  /// write again what appendTextJson made of the text of the row before.
  bool hasFewTexts = false;
};

/// The room that writeIntegerJson needs.
constexpr std::size_t kIntegerJsonRoom = 11;

/// An integer as a record's JSON holds it.
void appendIntegerJson(int value, std::string& json);
/// The same, written at `out`: gives the end of what it wrote.
char* writeIntegerJson(int value, char* out);

}  // namespace database::entities
