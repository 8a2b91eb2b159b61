#pragma once

#include <cstdint>
#include <string>

namespace shared {

/// Any thread may call.
class CRandom {
public:
  /// A version 4 UUID from the system's source of randomness.
  static std::string generateUUID();

  /// These include both bounds, and give the same sequence in every run: they are not for secrets.
  static int generate(int min, int max);
  static int generate(int max) { return generate(0, max); }
  /// Throws COutOfRange unless there are 1 to 32 bits.
  static std::uint32_t generateBits(unsigned bitCount, bool zeroAllowed = true);
};

}  // namespace shared
