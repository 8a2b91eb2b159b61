/*
 * Sends a GET request to one script of the configured update site and returns the part of the
 * answer found at dataPath, with the details of a failure going to the log and a general error to
 * the caller.
 */
#include "server/update/UpdateSite.h"

#include <Poco/Environment.h>

#include "server/startupOptions/IStartupOptions.h"
#include "shared/HttpMethods.h"
#include "shared/Log.h"
#include "shared/ServiceLocator.h"
#include "shared/exception/Exception.h"

using shared::CDataContainer;

namespace update {

CDataContainer CUpdateSite::callDistantScript(const std::string& script, bool sendPlatform, const char* dataPath) {
  const auto options = shared::CServiceLocator::instance().get<startupOptions::IStartupOptions>();
  // Joined without a separator, so the configured address must already end with the slash.
  const auto url = options->getUpdateSite() + script;
  try {
    CDataContainer parameters;
    // Only the widget list is asked for without the platform.
    if (sendPlatform) {
      parameters.set("os", Poco::Environment::osName());
      parameters.set("arch", Poco::Environment::osArchitecture());
    }
    if (options->getDeveloperMode())
      parameters.set("devMode", "1");
    const CDataContainer headers(R"({"User-Agent":"virelo","Accept":"application/json","Connection":"close"})");

    const auto answer = shared::CHttpMethods::sendGetRequest(url, headers, parameters);
    // An answer without "result" is not in the expected form, so it is told apart from a refusal,
    // which carries its reason in "message".
    if (!answer.containsValue("result"))
      throw std::runtime_error("Fail to get data from " + url);
    if (!answer.get<bool>("result"))
      throw std::runtime_error("Error in calling " + url + " : " + answer.get<std::string>("message"));
    return answer.get<CDataContainer>(dataPath);
  } catch (const std::exception& exception) {
    VIRELO_LOG(error) << "CUpdateSite::callDistantScript : fail to call " << url << " : "
                      << shared::exception::describe(exception);
    throw std::runtime_error("Fail to call distant script");
  }
}

}  // namespace update
