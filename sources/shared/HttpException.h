#pragma once

#include "shared/exception/Exception.h"

namespace shared {

class CHttpException : public exception::CException {
public:
  using CException::CException;
};

}  // namespace shared
