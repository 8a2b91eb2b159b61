/*
 * Downloads a URI into a file and can check its MD5. CSource opens the connection, following
 * redirections, and hands out the content block by block; CDownload copies the blocks to disk,
 * reports progress and compares the total with the announced length. Sending, receiving and
 * reading go through runInterruptibly, so a stop request can end them. Failures while opening the
 * URI keep their own type, while those of reading and writing become CDownloadFailed with the URI
 * in the text.
 */
#include "shared/web/FileDownloader.h"

#include <cerrno>
#include <fstream>
#include <iomanip>
#include <system_error>
#include <utility>
#include <vector>

#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>
#include <boost/filesystem/operations.hpp>

#include "shared/HttpMethods.h"
#include "shared/Log.h"
#include "shared/Text.h"
#include "shared/encryption/Md5.h"
#include "shared/web/Interruptible.h"

namespace shared::web {
namespace {

using Poco::Net::HTTPRequest;
using Poco::Net::HTTPResponse;

// Ten redirections allow up to eleven requests; if the last one is redirected too, the constructor
// of CSource throws.
constexpr int kMostRedirections = 10;
constexpr std::size_t kBlockSize = 64 * 1024;

void checkScheme(const Poco::URI& uri) {
  if (uri.getScheme() != "http" && uri.getScheme() != "https")
    throw Poco::UnknownURISchemeException(uri.toString());
}

/// The content behind an http or https URI. A redirection may go up from http to https, never down.
class CSource {
public:
  explicit CSource(Poco::URI uri) {
    checkScheme(uri);
    for (int redirections = 0; redirections <= kMostRedirections; ++redirections) {
      HTTPResponse response;
      get(uri, response);
      if (response.getStatus() == HTTPResponse::HTTP_OK) {
        m_length = response.getChunkedTransferEncoding() ? -1 : response.getContentLength64();
        return;
      }
      // A 3xx without a Location leaves nowhere to go and counts as a failure, as does a success
      // other than 200.
      if (response.getStatus() / 100 != 3 || !response.has("Location"))
        throw Poco::Net::HTTPException(response.getReason(), uri.toString());
      // Location may be relative, so it is resolved against the URI just asked.
      auto target = uri;
      target.resolve(response.get("Location"));
      checkScheme(target);
      if (uri.getScheme() == "https" && target.getScheme() != "https")
        throw Poco::Net::HTTPException("Redirected from https to " + target.getScheme(), target.toString());
      uri = target;
    }
    throw Poco::TooManyURIRedirectsException(uri.toString());
  }

  /// Negative when unknown.
  std::int64_t length() const { return m_length; }

  /// Gives the number of bytes read, 0 at the end.
  std::streamsize read(std::vector<char>& block) {
    // The last block may come short, which sets the stream's fail bit; gcount still tells how much
    // arrived, and the next call gives 0.
    runInterruptibly(*m_session, [&] { m_content->read(block.data(), static_cast<std::streamsize>(block.size())); });
    return m_content->gcount();
  }

private:
  void get(const Poco::URI& uri, HTTPResponse& response) {
    m_session = CHttpMethods::createSession(CHttpMethods::kStandard, uri.toString(), HttpRequestDefaultTimeout);
    HTTPRequest request(HTTPRequest::HTTP_GET, (uri.getPath().empty() ? "/" : "") + uri.getPathAndQuery(),
                        HTTPRequest::HTTP_1_1);
    runInterruptibly(*m_session, [&] {
      m_session->sendRequest(request);
      m_content = &m_session->receiveResponse(response);
    });
  }

  // Must be kept between reads, as m_content points into it.
  boost::shared_ptr<IHttpSession> m_session;
  std::istream* m_content = nullptr;  // of the session
  std::int64_t m_length = -1;
};

// Copies one source to one file. It holds references to both arguments, so it must not outlive
// them.
class CDownload {
public:
  CDownload(const Poco::URI& uri, const boost::filesystem::path& file) : m_uri(uri), m_file(file) {}

  /// Gives the number of bytes.
  std::int64_t run(const CFileDownloader::ProgressCallback& onProgress) {
    // Opened before the source, so that an unwritable path fails without a request. A URI that
    // can't be opened therefore leaves an empty file.
    m_output.open(m_file.string(), std::ios::binary);
    checkOutput();
    CSource source(m_uri);

    std::vector<char> block(kBlockSize);
    std::int64_t copied = 0;
    while (const auto count = read(source, block)) {
      m_output.write(block.data(), count);
      checkOutput();
      copied += count;
      // With 200000 bytes announced, full blocks of 65536 give 32, 65 and 98 percent, and the rest
      // gives 100.
      if (onProgress && source.length() > 0)
        report(copied * 100 / source.length(), onProgress);
    }
    // Buffered bytes may reach the disk only here, so a full disk can show up as late as this.
    m_output.close();
    checkOutput();

    // An unknown length is negative and thus never above the count, so only an announced length is
    // checked.
    if (copied < source.length())
      fail(concat("Connection closed after ", copied, " of ", source.length(), " bytes"));
    return copied;
  }

private:
  std::streamsize read(CSource& source, std::vector<char>& block) const {
    try {
      return source.read(block);
    } catch (const std::exception& error) {
      fail("Read failed : " + shared::exception::describe(error));
    }
  }

  void report(std::int64_t percent, const CFileDownloader::ProgressCallback& onProgress) {
    // The stored value starts at -1, so that 0 percent is reported as well; further blocks within
    // the same percent stay silent.
    if (percent != std::exchange(m_reportedPercent, percent))
      onProgress(m_file.filename().string(), static_cast<float>(percent));
  }

  void checkOutput() const {
    // errno is saved before the message is built, as that may change it.
    if (const int error = errno; !m_output)
      fail("Cannot write " + m_file.string() + " : " + std::generic_category().message(error));
  }

  [[noreturn]] void fail(const std::string& reason) const {
    throw exception::CDownloadFailed(m_uri.toString(), reason);
  }

  const Poco::URI& m_uri;
  const boost::filesystem::path& m_file;
  std::ofstream m_output;
  std::int64_t m_reportedPercent = -1;
};

}  // namespace

boost::filesystem::path CFileDownloader::downloadFile(const Poco::URI& uri, const boost::filesystem::path& file,
                                                      const ProgressCallback& onProgress) {
  std::int64_t size = 0;
  try {
    size = CDownload(uri, file).run(onProgress);
  } catch (const std::exception& error) {
    VIRELO_LOG(error) << "Fail to download file : " << shared::exception::describe(error);
    throw;
  }

  if (size == 0)
    throw exception::CDownloadFailed(uri.toString(), "File size is 0");
  if (!exists(file))
    throw exception::CDownloadFailed(uri.toString(), "Local downloaded file do not exists");
  return file;
}

boost::filesystem::path CFileDownloader::downloadFileAndVerify(const Poco::URI& uri,
                                                               const boost::filesystem::path& file,
                                                               const std::string& expectedMd5,
                                                               const ProgressCallback& onProgress) {
  // The output is closed when this returns, so the hash covers all the bytes written.
  downloadFile(uri, file, onProgress);
  const auto computedMd5 = encryption::computeFileMd5(file.string());
  if (!equalsIgnoringCase(computedMd5, expectedMd5)) {
    remove(file);
    throw exception::CInvalidHash(file.string(), expectedMd5, computedMd5);
  }
  return file;
}

void CFileDownloader::reportProgressToLog(const std::string& fileName, float percentage) {
  VIRELO_LOG(information) << "Downloading " << fileName << " : " << std::fixed << std::setprecision(0) << std::setw(11)
                          << percentage << " %";
}

std::string CFileDownloader::getFileNameFromUri(const Poco::URI& uri) {
  std::vector<std::string> segments;
  Poco::URI(uri).getPathSegments(segments);
  // "/files/pack.zip?x=1" gives "pack.zip", as the query is not in the path; "/files/" gives
  // nothing, as "files" has no dot.
  if (segments.empty() || segments.back().find('.') == std::string::npos || !isPlainName(segments.back()))
    return {};
  return segments.back();
}

}  // namespace shared::web
