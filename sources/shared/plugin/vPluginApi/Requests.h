#pragma once

#include <string>

#include <boost/shared_ptr.hpp>

#include "shared/DataContainer.h"

// What the server asks of a plugin. Each request arrives as a shared pointer, the payload of an event. One that has
// sendSuccess and sendError must be answered exactly once; any thread may do so, and the call does not wait.
namespace shared::plugin::vPluginApi {

namespace historization {
class IHistorizable;
}

class IDeviceCommand {
public:
  virtual ~IDeviceCommand() = default;

  virtual const std::string& getDevice() const = 0;
  virtual const std::string& getKeyword() const = 0;
  virtual const std::string& getBody() const = 0;

  /// The keyword with the body as its value: this is how a command enters the history.
  virtual const historization::IHistorizable& getHistorizableObject() const = 0;
};

class IBindingQueryData {
public:
  virtual ~IBindingQueryData() = default;

  virtual const std::string& getQuery() const = 0;
};

/// Asks for values that only the plugin knows, to fill in its configuration form.
class IBindingQueryRequest {
public:
  virtual ~IBindingQueryRequest() = default;

  virtual const IBindingQueryData& getData() const = 0;
  virtual void sendSuccess(const CDataContainer& result) = 0;
  virtual void sendError(const std::string& errorMessage) = 0;
};

class IDeviceConfigurationSchemaRequest {
public:
  virtual ~IDeviceConfigurationSchemaRequest() = default;

  virtual std::string getDevice() const = 0;
  virtual void sendSuccess(const CDataContainer& schema) = 0;
  virtual void sendError(const std::string& errorMessage) = 0;
};

class IExtraQueryData {
public:
  virtual ~IExtraQueryData() = default;

  virtual const std::string& getQuery() const = 0;
  virtual const CDataContainer& getData() const = 0;
  /// Empty when the query is for the plugin itself.
  virtual const std::string& getDevice() const = 0;
};

/// An operation of the plugin's own, which may take long.
class IExtraQuery {
public:
  virtual ~IExtraQuery() = default;

  virtual boost::shared_ptr<IExtraQueryData> getData() const = 0;
  virtual void sendSuccess(const CDataContainer& result) = 0;
  virtual void sendError(const std::string& errorMessage) = 0;

  /// Any number of times before the answer.
  virtual void reportProgress(float progress, const std::string& message) = 0;
};

class IManuallyDeviceCreationData {
public:
  virtual ~IManuallyDeviceCreationData() = default;

  virtual const std::string& getDeviceName() const = 0;
  virtual const std::string& getDeviceType() const = 0;
  virtual const CDataContainer& getConfiguration() const = 0;
};

/// A user has added a device by hand: the plugin declares its keywords, or refuses it.
class IManuallyDeviceCreationRequest {
public:
  virtual ~IManuallyDeviceCreationRequest() = default;

  virtual const IManuallyDeviceCreationData& getData() const = 0;
  virtual void sendSuccess() = 0;
  virtual void sendError(const std::string& errorMessage) = 0;
};

class ISetDeviceConfiguration {
public:
  virtual ~ISetDeviceConfiguration() = default;

  virtual const std::string& getDevice() const = 0;
  virtual const CDataContainer& getConfiguration() const = 0;
};

class IDeviceRemoved {
public:
  virtual ~IDeviceRemoved() = default;

  virtual const std::string& getDevice() const = 0;
  /// As they were when the device was removed.
  virtual const CDataContainer& getDetails() const = 0;
};

}  // namespace shared::plugin::vPluginApi
