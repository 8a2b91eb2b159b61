#pragma once

#include <utility>

#include <boost/shared_ptr.hpp>

#include "server/IPathProvider.h"
#include "server/database/IDataProvider.h"
#include "server/startupOptions/IStartupOptions.h"

namespace database {

/// Makes the engine that the startup options name. Nothing is opened yet, but PostgreSQL's client library is loaded,
/// which may throw.
class CFactory {
public:
  CFactory(boost::shared_ptr<const IPathProvider> pathProvider,
           boost::shared_ptr<const startupOptions::IStartupOptions> options)
      : m_pathProvider(std::move(pathProvider)), m_options(std::move(options)) {}

  boost::shared_ptr<IDatabaseRequester> createEngine() const;
  boost::shared_ptr<IDataProvider> createDataProvider() const;

private:
  const boost::shared_ptr<const IPathProvider> m_pathProvider;
  const boost::shared_ptr<const startupOptions::IStartupOptions> m_options;
};

}  // namespace database
