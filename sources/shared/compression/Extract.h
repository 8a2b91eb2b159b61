#pragma once

#include <cstdint>
#include <functional>

#include <boost/filesystem/path.hpp>

namespace shared::compression {

/// Unpacks zip and gzip-compressed tar archives. It makes only folders and plain files, never outside the destination,
/// and never more than the free space allows.
class CExtract {
public:
  /// The bytes that may still be written in a folder (which may not exist yet).
  using FreeSpace = std::function<std::uintmax_t(const boost::filesystem::path& folder)>;

  /// Asks the file system, by default.
  explicit CExtract(FreeSpace freeSpace = {});

  /// Gives the destination back. Throws CNotSupported for another extension, and exception::CExtract for an archive
  /// that is unreadable, damaged, hostile or without entries. An archive whose declared sizes leave too little free
  /// space writes nothing, and an entry that writes more than it declared ends the unpacking without its file; for
  /// other failures, what was extracted until then stays.
  boost::filesystem::path unpack(const boost::filesystem::path& package,
                                 const boost::filesystem::path& destination) const;

  /// Unpacks x/weather.zip, or x/weather.tar.gz, into x/weather.
  boost::filesystem::path unpack(const boost::filesystem::path& package) const;

private:
  FreeSpace m_freeSpace;
};

}  // namespace shared::compression
