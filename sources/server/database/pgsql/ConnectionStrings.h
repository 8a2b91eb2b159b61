#pragma once

#include <string>

#include "server/startupOptions/IStartupOptions.h"

namespace database::pgsql {

/// libpq's connection strings for the startup options. They hold the password: never log them.
struct ConnectionStrings {
  explicit ConnectionStrings(const startupOptions::IStartupOptions& options);

  std::string normal;
  std::string administration;  // to the database "postgres", which every server has
  std::string ping;
};

}  // namespace database::pgsql
