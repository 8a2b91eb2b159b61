#pragma once

#include <boost/filesystem/path.hpp>

namespace shared::compression {

/// Unpacks zip archives. It makes only folders and plain files, and never outside the destination.
class CExtract {
public:
  /// Gives the destination back. Throws CNotSupported for another extension, and exception::CExtract for an archive
  /// that is unreadable, damaged, hostile or without entries; what was extracted until then stays.
  boost::filesystem::path unpack(const boost::filesystem::path& package,
                                 const boost::filesystem::path& destination) const;

  /// Unpacks x/weather.zip into x/weather.
  boost::filesystem::path unpack(const boost::filesystem::path& package) const;
};

}  // namespace shared::compression
