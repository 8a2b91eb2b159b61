#pragma once

#include <string>

#include <boost/filesystem/path.hpp>

namespace update::worker {

struct Reporter;

/// A package as the update site lists it.
struct Download {
  std::string url;
  std::string md5Hash;
};

/// Fetches the package into the folder, as the step "download" from 0 to `lastProgression`, and returns the file once
/// its hash has matched. Interrupting the thread aborts it.
boost::filesystem::path downloadPackage(const Download& download, const boost::filesystem::path& folder,
                                        const Reporter& reporter, float lastProgression);

}  // namespace update::worker
