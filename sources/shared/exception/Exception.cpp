#include "shared/exception/Exception.h"

#include <Poco/Exception.h>

namespace shared::exception {

std::string describe(const std::exception& exception) {
  const auto* pocoException = dynamic_cast<const Poco::Exception*>(&exception);
  return pocoException ? pocoException->displayText() : exception.what();
}

}  // namespace shared::exception
