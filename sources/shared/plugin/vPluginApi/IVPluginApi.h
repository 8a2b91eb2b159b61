#pragma once

#include <map>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "shared/plugin/information/IInformation.h"
#include "shared/plugin/information/IVireloInformation.h"
#include "shared/plugin/vPluginApi/historization/Enums.h"
#include "shared/plugin/vPluginApi/historization/IHistorizable.h"

namespace shared::event {
class CEventHandler;
}

namespace shared::plugin::vPluginApi {

/// The server as one plugin instance sees it; that instance calls it from one thread at a time. Devices are known by
/// their names within the instance, keywords by their names within the device.
///
/// Unless stated otherwise, naming a device that does not exist throws CEmptyResult. A blacklisted device still exists
/// and keeps its keywords, model and type, but it is not listed, and its configuration and details can't be read, nor
/// can it be updated or removed.
class IVPluginApi {
public:
  using MessageParameters = std::map<std::string, std::string>;

  virtual ~IVPluginApi() = default;

  /// Where the plugin waits for the requests of Requests.h.
  virtual event::CEventHandler& getEventHandler() = 0;

  virtual void setPluginState(const historization::EPluginState& state, const std::string& customMessageId,
                              const MessageParameters& customMessageParameters) = 0;

  /// Creates the device if it is missing, and adds the keywords that it lacks. Changes nothing that exists.
  virtual void declareDevice(const std::string& device, const std::string& type, const std::string& model,
                             const historization::HistorizablePointer& keyword, const CDataContainer& details) = 0;
  virtual void declareDevice(const std::string& device, const std::string& type, const std::string& model,
                             const historization::Historizables& keywords, const CDataContainer& details) = 0;

  virtual std::vector<std::string> getAllDevices() const = 0;
  virtual bool deviceExists(const std::string& device) const = 0;

  virtual CDataContainer getDeviceConfiguration(const std::string& device) const = 0;
  virtual void updateDeviceConfiguration(const std::string& device, const CDataContainer& configuration) = 0;
  virtual CDataContainer getDeviceDetails(const std::string& device) const = 0;
  virtual void updateDeviceDetails(const std::string& device, const CDataContainer& details) = 0;
  virtual std::string getDeviceModel(const std::string& device) const = 0;
  virtual void updateDeviceModel(const std::string& device, const std::string& model) = 0;
  virtual std::string getDeviceType(const std::string& device) const = 0;
  virtual void updateDeviceType(const std::string& device, const std::string& type) = 0;

  /// Recorded in the device's keywords "deviceState" and "deviceStateMessage", which are added as needed.
  virtual void updateDeviceState(const std::string& device, const historization::EDeviceState& state,
                                 const std::string& customMessageId,
                                 const MessageParameters& customMessageParameters) = 0;
  virtual void removeDevice(const std::string& device) = 0;

  /// Throws when the device has a keyword of that name, whereas declareKeywords skips those.
  virtual void declareKeyword(const std::string& device, const historization::HistorizablePointer& keyword,
                              const CDataContainer& details) = 0;
  virtual void declareKeywords(const std::string& device, const historization::Historizables& keywords) = 0;

  virtual bool keywordExists(const std::string& device, const std::string& keyword) const = 0;
  virtual bool keywordExists(const std::string& device, const historization::HistorizablePointer& keyword) const = 0;
  virtual std::vector<std::string> getAllKeywords(const std::string& device) const = 0;
  /// Throws when the device has no such keyword.
  virtual void removeKeyword(const std::string& device, const std::string& keyword) = 0;

  /// From the fields of this plugin's type, else from those of "system"; throws when the recipient has neither.
  virtual std::string getRecipientValue(int recipientId, const std::string& fieldName) const = 0;
  virtual std::vector<int> findRecipientsFromField(const std::string& fieldName,
                                                   const std::string& expectedValue) const = 0;
  virtual bool recipientFieldExists(const std::string& fieldName) const = 0;

  /// Stores the current values, those of a list together. What is unknown or blacklisted is dropped without failure.
  virtual void historizeData(const std::string& device, const historization::HistorizablePointer& data) = 0;
  virtual void historizeData(const std::string& device, const historization::Historizables& data) = 0;

  virtual boost::shared_ptr<const information::IInformation> getInformation() const = 0;
  virtual CDataContainer getConfiguration() const = 0;
  /// The instance's own folder, which exists when the plugin starts.
  virtual const boost::filesystem::path& getDataPath() const = 0;
  virtual boost::shared_ptr<const information::IVireloInformation> getVireloInformation() const = 0;
};

}  // namespace shared::plugin::vPluginApi
