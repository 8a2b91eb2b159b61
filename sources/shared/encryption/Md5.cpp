#include "shared/encryption/Md5.h"

#include <array>
#include <fstream>

#include <Poco/Exception.h>
#include <Poco/MD5Engine.h>

namespace shared::encryption {

std::string computeFileMd5(const std::string& file) {
  std::ifstream input(file, std::ios::binary);
  if (!input)
    throw Poco::FileNotFoundException(file);

  Poco::MD5Engine md5;
  std::array<char, 16 * 1024> block;
  while (input.read(block.data(), block.size()).gcount() > 0)
    md5.update(block.data(), static_cast<std::size_t>(input.gcount()));
  if (input.bad())
    throw Poco::ReadFileException(file);
  return Poco::DigestEngine::digestToHex(md5.digest());
}

}  // namespace shared::encryption
