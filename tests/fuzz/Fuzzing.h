#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace fuzzing {

/// Reports a broken promise the way a sanitizer would, so that the fuzzer keeps the input.
inline void require(bool holds) {
  if (!holds)
    std::abort();
}

/// Bytes as the reads of a client bring them: the input's first byte tells into pieces of how many bytes (1 to 16)
/// the rest is cut.
struct Cut {
  std::size_t pieceSize;
  std::string_view bytes;
};

/// None for an empty input.
inline std::optional<Cut> cutOf(const std::uint8_t* data, std::size_t size) {
  if (size == 0)
    return std::nullopt;
  return Cut{std::size_t{data[0]} % 16 + 1, std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1)};
}

}  // namespace fuzzing
