#pragma once

#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace web::edge {

/// Owns the file descriptor that a system call returned; throws std::system_error when the call failed.
class CDescriptor {
public:
  explicit CDescriptor(int descriptor) : m_descriptor(descriptor) {
    if (descriptor < 0)
      throw std::system_error(errno, std::generic_category());
  }
  ~CDescriptor() { ::close(m_descriptor); }
  CDescriptor(const CDescriptor&) = delete;
  CDescriptor& operator=(const CDescriptor&) = delete;

  int get() const { return m_descriptor; }

private:
  const int m_descriptor;
};

}  // namespace web::edge
