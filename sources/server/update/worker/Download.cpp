#include "server/update/worker/Download.h"

#include "server/update/worker/Reporter.h"
#include "shared/web/FileDownloader.h"

using shared::web::CFileDownloader;

namespace update::worker {

boost::filesystem::path downloadPackage(const Download& download, const boost::filesystem::path& folder,
                                        const Reporter& reporter, float lastProgression) {
  const auto reportDownloadProgress = [&](const std::string& file, float percentage) {
    shared::CDataContainer data;
    data.set("file", file);
    data.set("progress", percentage);
    reporter.step(lastProgression / 100 * percentage, "download", data);
  };

  reporter.step(0, "download");
  const Poco::URI uri(download.url);
  const auto name = CFileDownloader::getFileNameFromUri(uri);
  return CFileDownloader::downloadFileAndVerify(uri, folder / (name.empty() ? "temp.zip" : name), download.md5Hash,
                                                reportDownloadProgress);
}

}  // namespace update::worker
