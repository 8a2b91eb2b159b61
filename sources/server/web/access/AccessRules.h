#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/web/access/HostNames.h"

namespace web::access {

/// What the access rules read of a request: views into it, for the time of the call. A header that the request does
/// not have is nullopt.
struct RequestHead {
  std::string_view method;
  std::string_view target;  // as the request line gives it: "/rest/page?x=1"
  std::optional<std::string_view> host;
  std::optional<std::string_view> origin;
  std::optional<std::string_view> referer;
  std::optional<std::string_view> fetchSite;  // Sec-Fetch-Site
  /// The words of the target behind the REST prefix, split and decoded as the REST services read them, when the
  /// caller has them already.
  const std::vector<std::string>* restWords = nullptr;
};

enum class EVerdict {
  kAllowed,
  kForeignHost,  // the Host header names none of the house's names
  kAnotherSite,  // a page of another site asks for a change or a websocket
};

/// Keeps pages of other sites, which a resident's browser opens beside the house's own, from driving the house
/// through that browser, unless external access is allowed. A request that they refuse gets 403, before the login
/// and any handler see it. Fixed once made; any thread may ask.
class CAccessRules {
public:
  struct Settings {
    bool allowExternalAccess = false;
    std::string machineName;
    std::string allowedHosts;  // separated by commas or blanks
    std::string restPrefix;
    std::string webSocketPrefix;
  };

  explicit CAccessRules(Settings settings);

  EVerdict judge(const RequestHead& request) const;

private:
  bool changesSomething(const RequestHead& request) const;

  const Settings m_settings;
  const CHostNames m_hostNames;
};

}  // namespace web::access
