#include "server/web/rest/service/Update.h"

#include "server/update/IUpdateManager.h"
#include "server/web/rest/Routes.h"

using update::IUpdateManager;

namespace web::rest::service {
namespace {

Answer answerTask(const std::string& taskId) {
  return generateSuccess("taskId", taskId);
}

template <typename Start>
Answer startDownload(const std::string& body, const Start& start) {
  const shared::CDataContainer request(body);
  if (!request.containsValue("downloadUrl"))
    return generateError("The request should contains the downloadURL.");
  return answerTask(start(request.get<std::string>("downloadUrl")));
}

}  // namespace

CUpdate::CUpdate(boost::shared_ptr<IUpdateManager> updateManager) : m_updateManager(std::move(updateManager)) {}

void CUpdate::configureDispatcher(CRestDispatcher& dispatcher) {
  Routes routes(dispatcher, *this, "update");
  routes.post("scan", &CUpdate::scanForUpdates);
  routes.get("list/*", &CUpdate::availableUpdates);
  routes.post("virelo/update", &CUpdate::installPackage<&IUpdateManager::updateServerAsync>,
              prefix<std::exception>("Fail to update Virelo, "));
  routes.post("widget/update/*", &CUpdate::updatePackage<&IUpdateManager::updateWidgetAsync>);
  routes.post("widget/install", &CUpdate::installPackage<&IUpdateManager::installWidgetAsync>);
  routes.post("widget/remove/*", &CUpdate::removePackage<&IUpdateManager::removeWidgetAsync>);
  routes.post("plugin/update/*", &CUpdate::updatePackage<&IUpdateManager::updatePluginAsync>);
  routes.post("plugin/install", &CUpdate::installPackage<&IUpdateManager::installPluginAsync>);
  routes.post("plugin/remove/*", &CUpdate::removePackage<&IUpdateManager::removePluginAsync>);
  routes.post("scriptInterpreter/update/*", &CUpdate::updatePackage<&IUpdateManager::updateScriptInterpreterAsync>);
  routes.post("scriptInterpreter/install", &CUpdate::installPackage<&IUpdateManager::installScriptInterpreterAsync>);
  routes.post("scriptInterpreter/remove/*", &CUpdate::removePackage<&IUpdateManager::removeScriptInterpreterAsync>);
}

Answer CUpdate::scanForUpdates() const {
  return answerTask(m_updateManager->scanForUpdatesAsync());
}

Answer CUpdate::availableUpdates(const Words& words) const {
  return generateSuccess(m_updateManager->getUpdates(words[2] == "includePreReleases"));
}

template <auto Operation>
Answer CUpdate::installPackage(const Words&, const std::string& body) const {
  return startDownload(body, [&](const std::string& url) { return std::invoke(Operation, *m_updateManager, url); });
}

template <auto Operation>
Answer CUpdate::updatePackage(const Words& words, const std::string& body) const {
  return startDownload(body,
                       [&](const std::string& url) { return std::invoke(Operation, *m_updateManager, words[3], url); });
}

template <auto Operation>
Answer CUpdate::removePackage(const Words& words) const {
  return answerTask(std::invoke(Operation, *m_updateManager, words[3]));
}

}  // namespace web::rest::service
