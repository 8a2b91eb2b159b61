#pragma once

#include <string>
#include <string_view>

#include "shared/exception/Exception.h"

namespace database {

class CDatabaseException : public shared::exception::CException {
public:
  static constexpr int kStatementFailed = 1;
  static constexpr int kConstraintViolation = 2;
  /// The disk is below the floor of free room kept for removals: nothing was written.
  static constexpr int kNoRoom = 3;
  /// The engine ended the transaction for a deadlock or a serialization failure: nothing of it is stored, and the same
  /// work done again in a new transaction may succeed.
  static constexpr int kConflict = 4;

  explicit CDatabaseException(const std::string& message) : CException(message) {}
  CDatabaseException(const std::string& message, const std::string& details) : CException(message + " " + details) {}
  /// The code is for the caller to tell failures apart, and stays out of the text, which is the engine's own.
  CDatabaseException(const std::string& message, int code) : CException(message), m_returnCode(code) {}

  /// 0 when none was given.
  int returnCode() const { return m_returnCode; }

  /// Whether the disk was found full. SQLite says so in these words, to the statement that found it and, through the
  /// group that it ended, to each of the group's members; PostgreSQL in the system's.
  bool isFullDisk() const {
    const std::string_view text(what());
    return text.find(kFullDisk) != std::string_view::npos || text.find(kNoSpace) != std::string_view::npos;
  }
  static constexpr std::string_view kFullDisk = "database or disk is full";
  static constexpr std::string_view kNoSpace = "No space left on device";

private:
  int m_returnCode = 0;
};

}  // namespace database
