/*
 * Puts a label for the error code before the message and hands both to the base class as one text,
 * such as "connection error, " and the message.
 */
#pragma once

#include "shared/exception/Exception.h"

namespace shared::communication {

class CPortException : public exception::CException {
public:
  enum ECode : int { kConnectionClosed, kConnectionError };

  CPortException(ECode code, const std::string& message) : CException(codeLabelsToString(code) + ", " + message) {}

  static std::string codeLabelsToString(ECode code) {
    switch (code) {
      case kConnectionClosed:
        return "connection was closed";
      case kConnectionError:
        return "connection error";
    }
    // Reached only for a value outside the enumerators, which is shown as its number.
    return std::to_string(code);
  }
};

}  // namespace shared::communication
