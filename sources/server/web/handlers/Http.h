#pragma once

#include <string_view>

#include "server/web/http/Message.h"

// What the request handlers share.
namespace web::handlers {

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix);

}  // namespace web::handlers
