#pragma once

#include <functional>
#include <string>

#include <Poco/URI.h>
#include <boost/filesystem/path.hpp>

#include "shared/web/exception/DownloadExceptions.h"

namespace shared::web {

/// Fetches http and https URIs. Any thread may call; interrupting it aborts the download as it does a request of
/// CHttpMethods.
class CFileDownloader {
public:
  /// May be empty. Called on the caller's thread when the whole percent changes, and only if the length is known.
  using ProgressCallback = std::function<void(const std::string& fileName, float percentage)>;

  /// Follows redirections, but none from https to http, and gives `file` back. Throws POCO's exception when the URI
  /// can't be opened, and CDownloadFailed when the content is empty, cut or can't be written; the file then stays as
  /// far as it got.
  static boost::filesystem::path downloadFile(const Poco::URI& uri, const boost::filesystem::path& file,
                                              const ProgressCallback& onProgress);

  /// On a mismatch, removes the file and throws CInvalidHash.
  static boost::filesystem::path downloadFileAndVerify(const Poco::URI& uri, const boost::filesystem::path& file,
                                                       const std::string& expectedMd5,
                                                       const ProgressCallback& onProgress);

  static void reportProgressToLog(const std::string& fileName, float percentage);

  /// The last segment of the path if it is a plain name with a dot, else empty.
  static std::string getFileNameFromUri(const Poco::URI& uri);
};

}  // namespace shared::web
