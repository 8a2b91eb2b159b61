#pragma once

#include "shared/exception/Exception.h"

namespace database::common::versioning {

/// The schema could not be created or upgraded.
class CVersionException : public shared::exception::CException {
public:
  using CException::CException;
};

}  // namespace database::common::versioning
