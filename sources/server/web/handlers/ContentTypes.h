#pragma once

#include <string_view>

namespace web::handlers {

/// By the file's extension, whose case counts; "text/plain" for an unknown one.
std::string_view contentTypeOf(std::string_view path);

}  // namespace web::handlers
