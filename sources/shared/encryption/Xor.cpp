#include "shared/encryption/Xor.h"

#include "shared/encryption/Base64.h"
#include "shared/exception/Exception.h"

namespace shared::encryption {

std::string CXor::xorWithKey(const std::string& text, const std::string& key) {
  if (key.empty())
    throw exception::CInvalidParameter("empty key");
  auto result = text;
  for (std::size_t index = 0; index < result.size(); ++index)
    result[index] = static_cast<char>(result[index] ^ key[index % key.size()]);
  return result;
}

std::string CXor::encryptBase64(const std::string& text, const std::string& key) {
  const auto bytes = xorWithKey(text, key);
  return CBase64::encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::string CXor::decryptBase64(const std::string& base64, const std::string& key) {
  return xorWithKey(CBase64::decode(base64), key);
}

}  // namespace shared::encryption
