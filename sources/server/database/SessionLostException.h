#pragma once

#include "server/database/DatabaseException.h"

namespace database {

/// The engine had no session with its server, or lost it during the work: nothing of the work is stored, and the same
/// work may be done again once a session is back.
class CSessionLostException : public CDatabaseException {
public:
  using CDatabaseException::CDatabaseException;
};

}  // namespace database
