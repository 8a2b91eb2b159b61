#pragma once

#include <string>
#include <vector>

#include "server/startupOptions/IStartupOptions.h"

namespace Poco::Util {
class AbstractConfiguration;
class OptionSet;
}  // namespace Poco::Util

namespace startupOptions {

/// The startup options over a POCO configuration, which must outlive them. Nothing is cached.
class CStartupOptions : public IStartupOptions {
public:
  explicit CStartupOptions(Poco::Util::AbstractConfiguration& configuration) : m_configuration(configuration) {}

  /// Adds the server's command-line options; each stores its argument in the configuration.
  void defineOptions(Poco::Util::OptionSet& options);

  /// What the configuration holds that the server never reads: mistyped keys of known sections, and sections of its
  /// own that nobody knows, such as [sever]. Each is named once, as it was written. The frame's own roots
  /// (application, system, logging) are not looked at.
  struct Unknown {
    std::vector<std::string> keys;
    std::vector<std::string> sections;
  };
  Unknown unknownSettings() const;

private:
  OptionalText text(const char* key) const override;
  OptionalInt number(const char* key) const override;
  std::optional<Port> port(const char* key) const override;
  bool flag(const char* key) const override;
  std::string refused(const char* key, const std::string& value, const std::string& accepted) const override;

  void handleFlag(const std::string& name, const std::string& value);

  Poco::Util::AbstractConfiguration& m_configuration;
};

}  // namespace startupOptions
