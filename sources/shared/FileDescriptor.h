#pragma once

#include <unistd.h>

#include <utility>

namespace shared {

/// Owns a descriptor and closes it.
class CFileDescriptor {
public:
  explicit CFileDescriptor(int descriptor = -1) : m_descriptor(descriptor) {}
  CFileDescriptor(CFileDescriptor&& other) noexcept : m_descriptor(std::exchange(other.m_descriptor, -1)) {}
  CFileDescriptor& operator=(CFileDescriptor other) noexcept {
    std::swap(m_descriptor, other.m_descriptor);
    return *this;
  }
  ~CFileDescriptor() {
    if (isOpen())
      ::close(m_descriptor);
  }

  /// Negative when there is none.
  int get() const { return m_descriptor; }
  bool isOpen() const { return m_descriptor >= 0; }
  void close() { *this = CFileDescriptor(); }

private:
  int m_descriptor;
};

}  // namespace shared
