#pragma once

#include <string>

#include <boost/filesystem/path.hpp>

#include "server/database/entities/Entities.h"

namespace automation::script {

/// Where a rule's script lives, and who runs it.
class CProperties {
public:
  /// Throws CRuleException for a name that is to name a folder, and could lead out of its parent or to a backup.
  CProperties(const database::entities::CRule& rule, const boost::filesystem::path& scriptsFolder);

  const std::string& interpreterName() const { return m_interpreterName; }
  bool isModel() const { return m_isModel; }
  /// A folder: the interpreter names the files in it.
  const boost::filesystem::path& scriptPath() const { return m_scriptPath; }

private:
  std::string m_interpreterName;
  bool m_isModel;
  boost::filesystem::path m_scriptPath;
};

}  // namespace automation::script
