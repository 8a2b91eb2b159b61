#include "shared/DynamicLibrary.h"

#include <dlfcn.h>

#include <utility>

#include <boost/filesystem/path.hpp>

#include "shared/Log.h"
#include "shared/Text.h"
#include "shared/exception/Exception.h"

namespace shared {

CDynamicLibrary::CDynamicLibrary(const std::string& path) {
  if (!CDynamicLibrary::load(path))
    throw exception::CInvalidParameter(path);
}

CDynamicLibrary::~CDynamicLibrary() {
  CDynamicLibrary::unload();
}

bool CDynamicLibrary::load(const std::string& path) {
  CDynamicLibrary::unload();
  m_handle = ::dlopen(path.c_str(), RTLD_LAZY);
  if (!m_handle)
    VIRELO_LOG(error) << "Fail to load library : " << path << " : " << ::dlerror();
  return m_handle != nullptr;
}

void CDynamicLibrary::unload() {
  if (m_handle)
    ::dlclose(std::exchange(m_handle, nullptr));
}

void* CDynamicLibrary::getFunctionPointer(const std::string& symbol) const {
  return m_handle ? ::dlsym(m_handle, symbol.c_str()) : nullptr;
}

std::string CDynamicLibrary::ToLibName(const std::string& fileName) {
  constexpr std::string_view kPrefix = "lib";
  const auto name = boost::filesystem::path(fileName).stem().string();
  return startsWith(name, kPrefix) ? name.substr(kPrefix.size()) : name;
}

}  // namespace shared
