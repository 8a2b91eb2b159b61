#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include <Poco/Bugcheck.h>

namespace shared::communication {

/// Owns its elements. An index past the end throws Poco::AssertionViolationException.
template <typename T>
class CBuffer {
public:
  explicit CBuffer(std::size_t size) : m_content(size) {}
  CBuffer(const T* data, std::size_t size) : m_content(data, data + size) {}

  std::size_t size() const { return m_content.size(); }
  void resize(std::size_t size) { m_content.resize(size); }

  T* begin() { return m_content.data(); }
  const T* begin() const { return m_content.data(); }
  const T* end() const { return begin() + size(); }

  T& operator[](std::size_t index) { return m_content[checked(index)]; }
  const T& operator[](std::size_t index) const { return m_content[checked(index)]; }

private:
  std::size_t checked(std::size_t index) const {
    poco_assert(index < size());
    return index;
  }

  std::vector<T> m_content;
};

using CByteBuffer = CBuffer<unsigned char>;

/// Characters without a terminating zero. Texts and other buffers convert to it, and so can be assigned to it.
class CStringBuffer : public CBuffer<char> {
public:
  using CBuffer::CBuffer;
  CStringBuffer(const std::string& text) : CBuffer(text.data(), text.size()) {}
  explicit CStringBuffer(const std::vector<char>& characters) : CBuffer(characters.data(), characters.size()) {}
  CStringBuffer(const CBuffer<char>& characters) : CBuffer(characters) {}
  CStringBuffer(const CByteBuffer& bytes) : CBuffer(reinterpret_cast<const char*>(bytes.begin()), bytes.size()) {}

  /// What stands before the first zero, or all if there is none.
  static CStringBuffer fromZeroTerminated(const CStringBuffer& source) {
    return {source.begin(), static_cast<std::size_t>(std::find(source.begin(), source.end(), '\0') - source.begin())};
  }
};

}  // namespace shared::communication
