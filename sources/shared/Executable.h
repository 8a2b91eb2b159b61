#pragma once

#include <string>

namespace shared {

/// How this platform names the file of a program.
class CExecutable {
public:
  static std::string ToFileName(const std::string& name) { return name; }
  static std::string ToName(const std::string& fileName) { return fileName; }
  static std::string Extension() { return {}; }
  static std::string DotExtension() { return {}; }
};

}  // namespace shared
