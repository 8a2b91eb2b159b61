#pragma once

#include <string>

namespace shared {

/// A library loaded at run time. Not for several threads at once.
class CDynamicLibrary {
public:
  CDynamicLibrary() = default;
  /// Throws CInvalidParameter when the library can't be loaded.
  explicit CDynamicLibrary(const std::string& path);
  virtual ~CDynamicLibrary();
  CDynamicLibrary(const CDynamicLibrary&) = delete;
  CDynamicLibrary& operator=(const CDynamicLibrary&) = delete;

  /// Replaces what was loaded. A failure is logged as an error.
  virtual bool load(const std::string& path);
  virtual void unload();
  /// Null when nothing is loaded or there is no such symbol.
  void* getFunctionPointer(const std::string& symbol) const;

  /// "pq" to "libpq.so", and back.
  static std::string ToFileName(const std::string& name) { return "lib" + name + DotExtension(); }
  static std::string ToLibName(const std::string& fileName);
  static std::string Extension() { return "so"; }
  static std::string DotExtension() { return "." + Extension(); }

private:
  void* m_handle = nullptr;
};

}  // namespace shared
