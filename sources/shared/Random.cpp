/*
 * Draws numbers from one generator that all callers share behind a mutex; UUIDs come from a
 * generator made for each call.
 */
#include "shared/Random.h"

#include <mutex>
#include <random>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "shared/exception/Exception.h"

namespace shared {
namespace {

// Works in 64 bits so that the upper bound for 32 bits, 4294967295, fits; min must not exceed max.
std::int64_t draw(std::int64_t min, std::int64_t max) {
  static std::mutex generatorMutex;
  static std::mt19937 generator;
  const std::lock_guard lock(generatorMutex);
  return std::uniform_int_distribution(min, max)(generator);
}

}  // namespace

std::string CRandom::generateUUID() {
  return to_string(boost::uuids::random_generator()());
}

int CRandom::generate(int min, int max) {
  return static_cast<int>(draw(min, max));
}

std::uint32_t CRandom::generateBits(unsigned bitCount, bool zeroAllowed) {
  if (bitCount < 1 || bitCount > 32)
    throw exception::COutOfRange("bit count " + std::to_string(bitCount));
  // 3 bits give 0 to 7, or 1 to 7 without zero.
  return static_cast<std::uint32_t>(draw(zeroAllowed ? 0 : 1, (std::int64_t{1} << bitCount) - 1));
}

}  // namespace shared
