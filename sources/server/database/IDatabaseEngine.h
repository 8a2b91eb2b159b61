#pragma once

namespace shared {
class CDataContainer;
}

namespace database {

class IDatabaseEngine {
public:
  virtual ~IDatabaseEngine() = default;

  /// Opens the database, and creates it, without tables, if it is missing. Comes before any other call.
  virtual void initialize() = 0;

  /// Closes it; a second call does nothing. Later requests throw CDatabaseException.
  virtual void finalize() = 0;

  /// "type" and "version", and what else the engine has to tell.
  virtual shared::CDataContainer getInformation() = 0;
};

}  // namespace database
