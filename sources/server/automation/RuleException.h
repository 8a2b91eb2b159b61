#pragma once

#include "shared/exception/Exception.h"

/// A rule could not be started, stopped, loaded or saved.
class CRuleException : public shared::exception::CException {
public:
  using CException::CException;
};
