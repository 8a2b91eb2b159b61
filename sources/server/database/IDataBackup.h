#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace database {

/// Copies the live database. Where that is not supported, the other two operations throw CDatabaseException.
class IDataBackup {
public:
  /// Called with page counts after each step of a copy with an empty key, and after each attempt with
  /// "database.backup.success" or "database.backup.fail" and the error.
  using ProgressFunc =
      std::function<void(int remaining, int total, const std::string& messageKey, const std::string& error)>;

  virtual ~IDataBackup() = default;

  virtual bool backupSupported() const = 0;

  /// In bytes.
  virtual std::uint64_t backupNeededSpace() const = 0;

  /// Writes "virelo.db3" into the folder, as of a moment when no transaction was open, in steps between which the
  /// others write on. Throws CException on failure.
  /// The callback may be empty.
  virtual void backupData(const std::string& backupFolder, const ProgressFunc& reportProgress) = 0;
};

}  // namespace database
