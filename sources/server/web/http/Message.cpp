/*
 * Looks up and sets the headers of requests and answers, reads a file as an answer's body, and
 * names the status codes. Header names are compared without regard to case, and the first match
 * counts. A file's body is pulled piece by piece up to the size given at the start, so it never
 * exceeds the length announced from that size.
 */
#include "server/web/http/Message.h"

#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "shared/Text.h"

namespace web::http {
namespace {

// The deduced type carries the constness through: find gets a pointer to read by, set one to write
// by. It points into the headers themselves, so it should not be kept while they change.
template <typename Headers>
auto* findIn(Headers& headers, std::string_view name) {
  const auto found = std::find_if(headers.begin(), headers.end(),
                                  [&](const Header& header) { return shared::equalsIgnoringCase(header.name, name); });
  return found == headers.end() ? nullptr : &found->value;
}

class CFileSource : public IBodySource {
public:
  CFileSource(int descriptor, std::uint64_t size) : m_descriptor(descriptor), m_size(size) {}
  ~CFileSource() override { ::close(m_descriptor); }
  // A copy would close the same descriptor a second time.
  CFileSource(const CFileSource&) = delete;
  CFileSource& operator=(const CFileSource&) = delete;

  std::optional<std::uint64_t> size() const override { return m_size; }
  bool isQuick() const override { return true; }

  // A file that shrinks while it is sent cannot give what its length promised.
  bool read(std::string& into, std::size_t most) override {
    // The minimum is taken in 64 bits, before the cast, so a large file's remainder is not cut
    // off. Of 100000 bytes read at most 65536 at a time, the second call wants 34464.
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(most, m_size - m_offset));
    if (wanted == 0)
      return false;
    const auto start = into.size();
    into.resize(start + wanted);
    const auto count = ::pread(m_descriptor, into.data() + start, wanted, static_cast<off_t>(m_offset));
    // At an early end of the file pread gives 0 and sets no errno, hence EIO. The text is cut back
    // first, so the caller does not keep the zeros that resize added.
    if (count <= 0) {
      into.resize(start);
      throw std::system_error(count < 0 ? errno : EIO, std::generic_category(), "file ended early");
    }
    into.resize(start + static_cast<std::size_t>(count));
    m_offset += static_cast<std::uint64_t>(count);
    // False can come together with bytes: the call that reaches the end appends its piece and says
    // at once that nothing follows. A short read just advances the offset by what came.
    return m_offset < m_size;
  }

private:
  const int m_descriptor;
  const std::uint64_t m_size;
  std::uint64_t m_offset = 0;
};

}  // namespace

const std::string* Request::find(std::string_view name) const {
  return findIn(headers, name);
}

// The fallback stands in for a missing header only; one that is present but empty gives an empty
// string.
std::string Request::get(std::string_view name, std::string_view fallback) const {
  const auto* value = find(name);
  return std::string(value ? std::string_view(*value) : fallback);
}

// Replaces the first match's value and keeps its name as spelled, so setting a header twice leaves
// one line.
void Answer::set(std::string_view name, std::string_view value) {
  if (auto* existing = findIn(headers, name))
    *existing = value;
  else
    add(name, value);
}

const std::string* Answer::find(std::string_view name) const {
  return findIn(headers, name);
}

// The source takes over the descriptor, which the caller must not close afterwards.
std::unique_ptr<IBodySource> fileSource(int descriptor, std::uint64_t size) {
  return std::make_unique<CFileSource>(descriptor, size);
}

std::string_view reasonOf(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 413:
      return "Content Too Large";
    case 414:
      return "URI Too Long";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "Unknown";
  }
}

}  // namespace web::http
