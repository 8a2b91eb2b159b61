#pragma once

#include <string>

namespace shared::encryption {

/// Obscures a text; this is no protection against someone who tries. An empty key throws CInvalidParameter.
class CXor {
public:
  /// The default key, empty until the application sets it, which it does before it starts threads.
  static inline std::string InternalKey;

  static std::string xorWithKey(const std::string& text, const std::string& key);
  static std::string encryptBase64(const std::string& text, const std::string& key = InternalKey);
  static std::string decryptBase64(const std::string& base64, const std::string& key = InternalKey);
};

}  // namespace shared::encryption
