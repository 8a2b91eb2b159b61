/*
 * Gives download failures types of their own, with the message put together in the constructor.
 */
#pragma once

#include "shared/exception/Exception.h"

namespace shared::web::exception {

class CDownloadFailed : public shared::exception::CException {
public:
  CDownloadFailed(const std::string& uri, const std::string& reason)
      : CException("Fail to download " + uri + " " + reason) {}
};

// All three arguments are strings, so a swap of expected and computed compiles and only garbles
// the message.
class CInvalidHash : public shared::exception::CException {
public:
  CInvalidHash(const std::string& file, const std::string& expected, const std::string& computed)
      : CException("Invalid MD5 hash for  : " + file + " Expected : " + expected + " Computed : " + computed) {}
};

}  // namespace shared::web::exception
