#include "server/database/pgsql/PgsqlLibrary.h"

#include <dlfcn.h>

#include <boost/dll/shared_library.hpp>

namespace database::pgsql {

std::shared_ptr<const boost::dll::shared_library> CPgsqlLibrary::load() {
  namespace mode = boost::dll::load_mode;
  // The libraries behind libpq leave handlers for the ends of threads, so they are never unmapped.
  const auto flags = mode::search_system_folders | mode::rtld_lazy | static_cast<mode::type>(RTLD_NODELETE);
  auto library = std::make_shared<boost::dll::shared_library>();
  boost::dll::fs::error_code error;
  library->load("libpq.so", flags, error);
  if (error)  // that name exists only where the development package is installed
    library->load("libpq.so.5", flags);
  return library;
}

void* CPgsqlLibrary::find(const char* name) const {
  return reinterpret_cast<void*>(&m_library->get<void()>(name));
}

void* CPgsqlLibrary::findIfAny(const char* name) const {
  return m_library->has(name) ? find(name) : nullptr;
}

}  // namespace database::pgsql
