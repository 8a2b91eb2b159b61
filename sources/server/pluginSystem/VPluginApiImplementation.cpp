/*
 * Carries out a plugin's API calls by turning device names into database ids and passing the work
 * to the device, keyword, acquisition and recipient objects. Many device calls take two steps:
 * deviceExists guards them with a CEmptyResult that tells what failed, then findDevice reads the
 * row whose id the managers need. Device lookups include getPluginId, so equal names in two
 * instances stay apart. The plugin's own state goes to the instance state handler instead.
 * Historizing is the exception to the error handling: it logs a CEmptyResult and returns.
 */
#include "server/pluginSystem/VPluginApiImplementation.h"

#include "server/pluginSystem/VireloInformation.h"
#include "shared/Log.h"
#include "shared/Text.h"
#include "shared/event/EventHandler.h"
#include "shared/exception/Exception.h"

namespace pluginSystem {

using database::entities::CDevice;
using shared::CDataContainer;
using shared::exception::CEmptyResult;

// The managers are fetched once and kept as shared pointers, so dataAccessLayer itself is used
// only during this call.
CVPluginApiImplementation::CVPluginApiImplementation(
    boost::shared_ptr<const IInformation> information,
    boost::shared_ptr<const database::entities::CPlugin> instanceData, boost::filesystem::path dataPath,
    boost::shared_ptr<IInstanceStateHandler> instanceStateHandler,
    boost::shared_ptr<database::IRecipientRequester> recipientRequester,
    const dataAccessLayer::IDataAccessLayer& dataAccessLayer, boost::shared_ptr<shared::ILocation> location)
    : m_information(std::move(information)),
      m_dataPath(std::move(dataPath)),
      m_instanceData(std::move(instanceData)),
      m_instanceStateHandler(std::move(instanceStateHandler)),
      m_deviceManager(dataAccessLayer.getDeviceManager()),
      m_keywordManager(dataAccessLayer.getKeywordManager()),
      m_recipientRequester(std::move(recipientRequester)),
      m_acquisitionHistorizer(dataAccessLayer.getAcquisitionHistorizer()),
      m_location(std::move(location)) {}

// One handler serves the whole process. It is created at the first call, which the language makes
// safe even when two threads arrive together.
shared::event::CEventHandler& CVPluginApiImplementation::getEventHandler() {
  // Inside the server no plugin waits here: a child has its queue, the System plugin a handler of its own.
  static shared::event::CEventHandler handler;
  return handler;
}

// The parameters are flattened to a serialized string here, whereas updateDeviceState passes them
// on as a container.
void CVPluginApiImplementation::setPluginState(const EPluginState& state, const std::string& customMessageId,
                                               const MessageParameters& customMessageParameters) {
  m_instanceStateHandler->setState(state, customMessageId, CDataContainer(customMessageParameters).serialize());
}

// Wraps the keyword in a list of one, so that both overloads share one path. The pointer must not
// be null, because declareKeywords dereferences it.
void CVPluginApiImplementation::declareDevice(const std::string& device, const std::string& type,
                                              const std::string& model, const HistorizablePointer& keyword,
                                              const CDataContainer& details) {
  declareDevice(device, type, model, Historizables{keyword}, details);
}

// Can be repeated, for instance at each start of a plugin: a device that is already there keeps
// its type, model and details, whatever is passed, and only gets the keywords it lacks. The device
// has to be created before its keywords, since declareKeywords throws for an unknown owner.
void CVPluginApiImplementation::declareDevice(const std::string& device, const std::string& type,
                                              const std::string& model, const Historizables& keywords,
                                              const CDataContainer& details) {
  if (!deviceExists(device))
    m_deviceManager->createDevice(getPluginId(), device, device, type, model, details);
  declareKeywords(device, keywords);
}

std::vector<std::string> CVPluginApiImplementation::getAllDevices() const {
  return m_deviceManager->getDevicesNames(getPluginId());
}

bool CVPluginApiImplementation::deviceExists(const std::string& device) const {
  return m_deviceManager->deviceExists(getPluginId(), device);
}

CDataContainer CVPluginApiImplementation::getDeviceConfiguration(const std::string& device) const {
  return findDevice(device, Blacklisted::kExcluded)->configuration();
}

void CVPluginApiImplementation::updateDeviceConfiguration(const std::string& device,
                                                          const CDataContainer& configuration) {
  m_deviceManager->updateDeviceConfiguration(deviceToUpdate(device, "configuration"), configuration);
}

CDataContainer CVPluginApiImplementation::getDeviceDetails(const std::string& device) const {
  return findDevice(device, Blacklisted::kExcluded)->details();
}

void CVPluginApiImplementation::updateDeviceDetails(const std::string& device, const CDataContainer& details) {
  m_deviceManager->updateDeviceDetails(deviceToUpdate(device, "details"), details);
}

std::string CVPluginApiImplementation::getDeviceModel(const std::string& device) const {
  return findDevice(device, Blacklisted::kIncluded)->model();
}

void CVPluginApiImplementation::updateDeviceModel(const std::string& device, const std::string& model) {
  m_deviceManager->updateDeviceModel(deviceToUpdate(device, "model"), model);
}

std::string CVPluginApiImplementation::getDeviceType(const std::string& device) const {
  return findDevice(device, Blacklisted::kIncluded)->type();
}

void CVPluginApiImplementation::updateDeviceType(const std::string& device, const std::string& type) {
  m_deviceManager->updateDeviceType(deviceToUpdate(device, "type"), type);
}

// Resolves the device like the other updates, so an unknown name throws before any state is
// written.
void CVPluginApiImplementation::updateDeviceState(const std::string& device, const EDeviceState& state,
                                                  const std::string& customMessageId,
                                                  const MessageParameters& customMessageParameters) {
  m_deviceManager->createDeviceStateKeywords(deviceToUpdate(device, "state"), state, customMessageId,
                                             CDataContainer(customMessageParameters));
}

// The check makes the removal of an unknown device, or a second removal of the same one, fail with
// CEmptyResult before the manager is asked to remove anything.
void CVPluginApiImplementation::removeDevice(const std::string& device) {
  requireDevice(device, "remove device");
  m_deviceManager->removeDevice(getPluginId(), device);
}

// Strict, unlike declareKeywords: declaring the same name a second time throws, and the stored
// keyword stays as it is.
void CVPluginApiImplementation::declareKeyword(const std::string& device, const HistorizablePointer& keyword,
                                               const CDataContainer& details) {
  const auto deviceId = keywordOwner(device);
  if (m_keywordManager->keywordExists(deviceId, keyword->getKeyword()))
    throw CEmptyResult("Fail to declare " + keyword->getKeyword() + " keyword : keyword already exists");
  m_keywordManager->addKeyword(deviceId, *keyword, details);
}

void CVPluginApiImplementation::declareKeywords(const std::string& device, const Historizables& keywords) {
  // With nothing to declare the device isn't looked up, so an empty list raises no error even for
  // an unknown name.
  if (keywords.empty())
    return;
  const auto deviceId = keywordOwner(device);
  std::vector<std::string> names;
  for (const auto& keyword : keywords)
    names.push_back(keyword->getKeyword());
  // One call asks for all names together. If temperature exists and the list holds temperature and
  // humidity, only humidity ends up in missing and is added. Names are compared with the stored
  // ones, not with each other, so the list itself should hold each name once.
  const auto existing = m_keywordManager->getExistingKeywordNames(deviceId, names);
  Historizables missing;
  for (const auto& keyword : keywords)
    if (existing.count(keyword->getKeyword()) == 0)
      missing.push_back(keyword);
  if (!missing.empty())
    m_keywordManager->addKeywords(deviceId, missing);
}

// An unknown device throws here instead of giving false, because the keyword can only be searched
// under a device id.
bool CVPluginApiImplementation::keywordExists(const std::string& device, const std::string& keyword) const {
  return m_keywordManager->keywordExists(keywordOwner(device), keyword);
}

// Compares by name alone; a stored keyword of the same name but another kind counts as existing.
bool CVPluginApiImplementation::keywordExists(const std::string& device, const HistorizablePointer& keyword) const {
  return keywordExists(device, keyword->getKeyword());
}

std::vector<std::string> CVPluginApiImplementation::getAllKeywords(const std::string& device) const {
  std::vector<std::string> names;
  for (const auto& keyword : m_keywordManager->getKeywords(findDevice(device, Blacklisted::kIncluded)->id()))
    names.push_back(keyword->name());
  return names;
}

// Removing a keyword twice throws the second time, so a plugin that isn't sure should ask
// keywordExists first.
void CVPluginApiImplementation::removeKeyword(const std::string& device, const std::string& keyword) {
  const auto deviceId = keywordOwner(device);
  if (!m_keywordManager->keywordExists(deviceId, keyword))
    throw CEmptyResult("Fail to remove " + keyword + " keyword : keyword doesn't exists");
  m_keywordManager->removeKeyword(deviceId, keyword);
}

std::string CVPluginApiImplementation::getRecipientValue(int recipientId, const std::string& fieldName) const {
  const auto recipient = m_recipientRequester->getRecipient(recipientId);
  // The outer loop sets the priority: every field is tried under the plugin's own type before any
  // is tried under system. If a recipient has a field phone under both, the plugin's value is
  // returned, even when the system one comes first in the list.
  for (const auto& pluginType : {m_instanceData->type(), std::string("system")})
    for (const auto& field : recipient->fields())
      if (field->pluginType() == pluginType && field->fieldName() == fieldName)
        return field->value();
  throw CEmptyResult(
      shared::concat("Cannot retrieve field ", fieldName, " for recipient Id ", recipientId, " in database"));
}

std::vector<int> CVPluginApiImplementation::findRecipientsFromField(const std::string& fieldName,
                                                                    const std::string& expectedValue) const {
  std::vector<int> ids;
  for (const auto& recipient : m_recipientRequester->findFieldsByNameAndValue(fieldName, expectedValue))
    for (const auto& field : recipient->fields())
      if (field->fieldName() == fieldName && field->value() == expectedValue)
        ids.push_back(recipient->id());
  return ids;
}

// Asks for the plugin's own type only, without the second try under system that getRecipientValue
// makes.
bool CVPluginApiImplementation::recipientFieldExists(const std::string& fieldName) const {
  return m_recipientRequester->fieldExists(fieldName, m_information->getType());
}

void CVPluginApiImplementation::historizeData(const std::string& device, const HistorizablePointer& data) {
  historizeData(device, Historizables{data});
}

void CVPluginApiImplementation::historizeData(const std::string& device, const Historizables& data) {
  try {
    // Blacklisted devices are included in the search so that they can be recognized: their data is
    // dropped with a debug message, not reported as an error.
    const auto row = findDevice(device, Blacklisted::kIncluded);
    if (row->blacklist())
      VIRELO_LOG(debug) << "Cannot historize data of blacklist device : " << row->friendlyName();
    else
      m_acquisitionHistorizer->saveDeviceData(row->id(), data);
  } catch (const CEmptyResult& error) {
    // The values of this call are given up and the plugin goes on. Exceptions of other types are
    // not caught and reach the caller.
    VIRELO_LOG(error) << "Error historizing data, device or keyword not found : " << error.what();
  }
}

// Makes a new object at each call; they all share the same location.
boost::shared_ptr<const shared::plugin::information::IVireloInformation>
CVPluginApiImplementation::getVireloInformation() const {
  return boost::make_shared<CVireloInformation>(m_location);
}

boost::shared_ptr<const CDevice> CVPluginApiImplementation::findDevice(const std::string& device,
                                                                       Blacklisted blacklisted) const {
  return m_deviceManager->getDeviceInPlugin(getPluginId(), device, blacklisted == Blacklisted::kIncluded);
}

// The operation is put into the message as it stands, so it must read well after "Fail to", as
// "remove device" does.
void CVPluginApiImplementation::requireDevice(const std::string& device, const std::string& operation) const {
  if (!deviceExists(device))
    throw CEmptyResult("Fail to " + operation + " : device doesn't exist.");
}

// The subject serves only the error text: "model" gives "Fail to update device model : device
// doesn't exist." The lookup that follows leaves out blacklisted devices.
int CVPluginApiImplementation::deviceToUpdate(const std::string& device, const std::string& subject) const {
  requireDevice(device, "update device " + subject);
  return findDevice(device, Blacklisted::kExcluded)->id();
}

// Declaring, checking and removing keywords all come through here, so they share one error text.
// Blacklisted devices are accepted, which lets their keywords still be managed.
int CVPluginApiImplementation::keywordOwner(const std::string& device) const {
  if (!deviceExists(device))
    throw CEmptyResult("Fail to check if keyword exists : owner device doesn't exist.");
  return findDevice(device, Blacklisted::kIncluded)->id();
}

}  // namespace pluginSystem
