#pragma once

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

private:
  OptionalText text(const char* key) const override;
  OptionalInt number(const char* key) const override;
  std::optional<Port> port(const char* key) const override;
  bool flag(const char* key) const override;

  void handleFlag(const std::string& name, const std::string& value);

  Poco::Util::AbstractConfiguration& m_configuration;
};

}  // namespace startupOptions
