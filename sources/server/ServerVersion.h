/*
 * Builds the server's version once, at the first call, and shares it.
 */
#pragma once

#include "shared/versioning/Version.h"

inline const shared::versioning::CVersion& ServerVersion() {
  static const shared::versioning::CVersion version("2.4.0-beta.1");
  return version;
}
