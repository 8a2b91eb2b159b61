#pragma once

#include <string>

namespace shared::encryption {

/// In lower-case hexadecimal. Throws Poco::FileNotFoundException when the file can't be opened.
std::string computeFileMd5(const std::string& file);

}  // namespace shared::encryption
