/*
 * Compares a text's start with a prefix, ignoring case; a shorter text never matches.
 */
#include "server/web/handlers/Http.h"

#include "shared/Text.h"

namespace web::handlers {

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return shared::equalsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

}  // namespace web::handlers
