/*
 * Declares the object through which a plugin instance reads and changes its stored devices,
 * keywords and values, and looks up recipients. The public calls name a device by its string; the
 * private helpers combine that name with the instance's id to find the database row. The members
 * are set by the constructor and never replaced, so what changes between two calls lives in the
 * objects they point to. A check and the action after it are separate calls to those objects, with
 * no lock here around the pair.
 */
#pragma once

#include <string>
#include <vector>

#include "server/dataAccessLayer/IDataAccessLayer.h"
#include "server/database/IRecipientRequester.h"
#include "server/pluginSystem/IInstanceStateHandler.h"
#include "shared/plugin/vPluginApi/IVPluginApi.h"

namespace pluginSystem {

/// The plugin API of one instance, carried out on the database. It sees only that instance's devices.
class CVPluginApiImplementation final : public shared::plugin::vPluginApi::IVPluginApi {
public:
  using CDataContainer = shared::CDataContainer;
  using EDeviceState = shared::plugin::vPluginApi::historization::EDeviceState;
  using EPluginState = shared::plugin::vPluginApi::historization::EPluginState;
  using HistorizablePointer = shared::plugin::vPluginApi::historization::HistorizablePointer;
  using Historizables = shared::plugin::vPluginApi::historization::Historizables;
  using IInformation = shared::plugin::information::IInformation;

  // Except for dataAccessLayer, which is only borrowed, the arguments are kept for the life of
  // this object.
  CVPluginApiImplementation(boost::shared_ptr<const IInformation> information,
                            boost::shared_ptr<const database::entities::CPlugin> instanceData,
                            boost::filesystem::path dataPath,
                            boost::shared_ptr<IInstanceStateHandler> instanceStateHandler,
                            boost::shared_ptr<database::IRecipientRequester> recipientRequester,
                            const dataAccessLayer::IDataAccessLayer& dataAccessLayer,
                            boost::shared_ptr<shared::ILocation> location);

  shared::event::CEventHandler& getEventHandler() override;
  void setPluginState(const EPluginState& state, const std::string& customMessageId,
                      const MessageParameters& customMessageParameters) override;

  void declareDevice(const std::string& device, const std::string& type, const std::string& model,
                     const HistorizablePointer& keyword, const CDataContainer& details) override;
  // Safe to repeat for a known device, but not a way to update it: use the update calls to change
  // its type, model or details.
  void declareDevice(const std::string& device, const std::string& type, const std::string& model,
                     const Historizables& keywords, const CDataContainer& details) override;
  std::vector<std::string> getAllDevices() const override;
  bool deviceExists(const std::string& device) const override;
  // Configuration and details are looked up without blacklisted devices, whereas model and type
  // are also given for those.
  CDataContainer getDeviceConfiguration(const std::string& device) const override;
  // Like the other device updates, throws CEmptyResult when the instance has no such device.
  void updateDeviceConfiguration(const std::string& device, const CDataContainer& configuration) override;
  CDataContainer getDeviceDetails(const std::string& device) const override;
  void updateDeviceDetails(const std::string& device, const CDataContainer& details) override;
  std::string getDeviceModel(const std::string& device) const override;
  void updateDeviceModel(const std::string& device, const std::string& model) override;
  std::string getDeviceType(const std::string& device) const override;
  void updateDeviceType(const std::string& device, const std::string& type) override;
  void updateDeviceState(const std::string& device, const EDeviceState& state, const std::string& customMessageId,
                         const MessageParameters& customMessageParameters) override;
  void removeDevice(const std::string& device) override;

  // Throws CEmptyResult if the keyword is already declared or the device is unknown.
  void declareKeyword(const std::string& device, const HistorizablePointer& keyword,
                      const CDataContainer& details) override;
  // Skips the keywords that exist, so it suits a list that is declared again and again. It takes
  // no details.
  void declareKeywords(const std::string& device, const Historizables& keywords) override;
  bool keywordExists(const std::string& device, const std::string& keyword) const override;
  bool keywordExists(const std::string& device, const HistorizablePointer& keyword) const override;
  std::vector<std::string> getAllKeywords(const std::string& device) const override;
  void removeKeyword(const std::string& device, const std::string& keyword) override;

  // Throws CEmptyResult when neither the plugin's type nor system has the field, so an empty
  // result means a stored empty value.
  std::string getRecipientValue(int recipientId, const std::string& fieldName) const override;
  // Gives one id per matching field, hence possibly the same id more than once, and an empty list
  // when nothing matches.
  std::vector<int> findRecipientsFromField(const std::string& fieldName,
                                           const std::string& expectedValue) const override;
  bool recipientFieldExists(const std::string& fieldName) const override;

  void historizeData(const std::string& device, const HistorizablePointer& data) override;
  // Returning normally doesn't prove that the values were stored: those for a blacklisted or
  // unknown device are only logged.
  void historizeData(const std::string& device, const Historizables& data) override;

  boost::shared_ptr<const IInformation> getInformation() const override { return m_information; }
  // Read from the instance data handed to the constructor, with no new query to the database.
  CDataContainer getConfiguration() const override { return m_instanceData->configuration(); }
  // The reference is valid only as long as this object.
  const boost::filesystem::path& getDataPath() const override { return m_dataPath; }
  boost::shared_ptr<const shared::plugin::information::IVireloInformation> getVireloInformation() const override;

private:
  // Used instead of a bool so that each lookup shows at the call whether blacklisted devices
  // count.
  enum class Blacklisted { kExcluded, kIncluded };

  // The scope of the device calls: passed along with the device name in each of them, it keeps one
  // instance away from another's devices.
  int getPluginId() const { return m_instanceData->id(); }
  boost::shared_ptr<const database::entities::CDevice> findDevice(const std::string& device,
                                                                  Blacklisted blacklisted) const;
  void requireDevice(const std::string& device, const std::string& operation) const;
  // Returns the database id that the manager's update calls take, after making sure that the
  // device exists.
  int deviceToUpdate(const std::string& device, const std::string& subject) const;
  int keywordOwner(const std::string& device) const;

  // Describes the plugin itself, while m_instanceData holds the id, type and configuration of this
  // one configured instance.
  const boost::shared_ptr<const IInformation> m_information;
  const boost::filesystem::path m_dataPath;
  const boost::shared_ptr<const database::entities::CPlugin> m_instanceData;
  // Receives the plugin's own state; the states of its devices go through m_deviceManager.
  const boost::shared_ptr<IInstanceStateHandler> m_instanceStateHandler;
  const boost::shared_ptr<dataAccessLayer::IDeviceManager> m_deviceManager;
  const boost::shared_ptr<dataAccessLayer::IKeywordManager> m_keywordManager;
  const boost::shared_ptr<database::IRecipientRequester> m_recipientRequester;
  const boost::shared_ptr<dataAccessLayer::IAcquisitionHistorizer> m_acquisitionHistorizer;
  // Used only to build the result of getVireloInformation.
  const boost::shared_ptr<shared::ILocation> m_location;
};

}  // namespace pluginSystem
