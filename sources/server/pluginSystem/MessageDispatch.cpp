#include "server/pluginSystem/MessageDispatch.h"

#include <stdexcept>

#include "server/pluginSystem/FromPluginHistorizer.h"
#include "shared/communication/Channel.h"
#include "shared/versioning/Version.h"

namespace pluginSystem {

namespace historization = shared::plugin::vPluginApi::historization;
namespace toPlugin = plugin_IPC::toPlugin;
namespace toVirelo = plugin_IPC::toVirelo;
using shared::CDataContainer;
using shared::plugin::vPluginApi::IVPluginApi;

namespace {

CDataContainer detailsFrom(const std::string& text) {
  return text.empty() ? CDataContainer() : CDataContainer(text);
}

IVPluginApi::MessageParameters parametersFrom(const std::string& text) {
  return CDataContainer(text).getAsMap({}, CDataContainer::kWholeName);
}

historization::Historizables keywordsFrom(const google::protobuf::RepeatedPtrField<toVirelo::Historizable>& list) {
  historization::Historizables keywords;
  for (const auto& keyword : list)
    keywords.push_back(boost::make_shared<CFromPluginHistorizer>(keyword));
  return keywords;
}

template <typename State>
State stateFrom(int number, const std::string& owner) {
  if (!State::isDefined(number))
    throw std::out_of_range("Unsupported " + owner + " state received : " + std::to_string(number));
  return State(number);
}

template <typename Element, typename RepeatedField>
void copyList(const std::vector<Element>& list, RepeatedField* target) {
  target->Add(list.begin(), list.end());
}

void setPluginState(const toVirelo::SetPluginState& message, IVPluginApi& api) {
  const auto state = stateFrom<historization::EPluginState>(message.pluginstate(), "plugin");
  api.setPluginState(state, message.custommessageid(), parametersFrom(message.custommessagedata()));
}

void setDeviceState(const toVirelo::SetDeviceState& message, IVPluginApi& api) {
  const auto state = stateFrom<historization::EDeviceState>(message.devicestate(), "device");
  api.updateDeviceState(message.device(), state, message.custommessageid(),
                        parametersFrom(message.custommessagedata()));
}

void declareDevice(const toVirelo::DeclareDevice& message, IVPluginApi& api) {
  api.declareDevice(message.device(), message.type(), message.model(), keywordsFrom(message.keywords()),
                    detailsFrom(message.details()));
}

void declareKeyword(const toVirelo::DeclareKeyword& message, IVPluginApi& api) {
  api.declareKeyword(message.device(), boost::make_shared<CFromPluginHistorizer>(message.keyword()),
                     detailsFrom(message.details()));
}

void historizeData(const toVirelo::HistorizeData& message, IVPluginApi& api) {
  historization::Historizables values;
  values.reserve(static_cast<std::size_t>(message.value_size()));
  for (const auto& value : message.value())
    values.push_back(boost::make_shared<CFromPluginHistorizer>(value.historizable(), value.formattedvalue()));
  api.historizeData(message.device(), values);
}

/// False for a message of another kind.
bool carryOutNotification(const toVirelo::msg& message, IVPluginApi& api) {
  switch (message.OneOf_case()) {
    case toVirelo::msg::kHistorizeData:
      historizeData(message.historizedata(), api);
      return true;
    case toVirelo::msg::kPluginState:
      setPluginState(message.pluginstate(), api);
      return true;
    case toVirelo::msg::kDeviceState:
      setDeviceState(message.devicestate(), api);
      return true;
    case toVirelo::msg::kDeclareDevice:
      declareDevice(message.declaredevice(), api);
      return true;
    case toVirelo::msg::kDeclareKeyword:
      declareKeyword(message.declarekeyword(), api);
      return true;
    case toVirelo::msg::kDeclareKeywords:
      api.declareKeywords(message.declarekeywords().device(), keywordsFrom(message.declarekeywords().keywords()));
      return true;
    case toVirelo::msg::kRemoveDevice:
      api.removeDevice(message.removedevice().device());
      return true;
    case toVirelo::msg::kRemoveKeyword:
      api.removeKeyword(message.removekeyword().device(), message.removekeyword().keyword());
      return true;
    case toVirelo::msg::kUpdateDeviceDetails:
      api.updateDeviceDetails(message.updatedevicedetails().device(),
                              CDataContainer(message.updatedevicedetails().details()));
      return true;
    case toVirelo::msg::kUpdateDeviceModel:
      api.updateDeviceModel(message.updatedevicemodel().device(), message.updatedevicemodel().model());
      return true;
    case toVirelo::msg::kUpdateDeviceType:
      api.updateDeviceType(message.updatedevicetype().device(), message.updatedevicetype().type());
      return true;
    case toVirelo::msg::kUpdateDeviceConfiguration:
      api.updateDeviceConfiguration(message.updatedeviceconfiguration().device(),
                                    CDataContainer(message.updatedeviceconfiguration().configuration()));
      return true;
    default:
      return false;
  }
}

void answerDeviceDetails(const toVirelo::DeviceDetailsRequest& request, const IVPluginApi& api, toPlugin::msg& answer) {
  try {
    answer.mutable_devicedetails()->set_details(api.getDeviceDetails(request.device()).serialize());
  } catch (const std::exception& error) {
    answer.set_error(std::string("Fail to get device details : ") + error.what());
  }
}

void answerRecipientValue(const toVirelo::RecipientValueRequest& request, const IVPluginApi& api,
                          toPlugin::msg& answer) {
  try {
    answer.mutable_recipientvalue()->set_value(api.getRecipientValue(request.recipientid(), request.fieldname()));
  } catch (const std::exception& error) {
    answer.set_error(std::string("Fail to get recipient value : ") + error.what());
  }
}

void describeServer(const shared::plugin::information::IVireloInformation& server,
                    toPlugin::VireloInformationAnswer& answer) {
  answer.set_developpermode(server.isDeveloperMode());
  answer.set_version(server.getVersion().toString());
  try {
    const auto location = server.location();
    answer.mutable_location()->set_longitude(location->longitude());
    answer.mutable_location()->set_latitude(location->latitude());
    answer.mutable_location()->set_altitude(location->altitude());
  } catch (const shared::exception::CEmptyResult&) {
    answer.clear_location();
  }
}

toPlugin::msg answerRequest(const toVirelo::msg& request, const IVPluginApi& api) {
  toPlugin::msg answer;
  switch (request.OneOf_case()) {
    case toVirelo::msg::kConfigurationRequest:
      answer.mutable_configurationanswer()->set_configuration(api.getConfiguration().serialize());
      break;
    case toVirelo::msg::kVireloInformationRequest:
      describeServer(*api.getVireloInformation(), *answer.mutable_vireloinformationanswer());
      break;
    case toVirelo::msg::kAllDevicesRequest:
      copyList(api.getAllDevices(), answer.mutable_alldevicesanswer()->mutable_devices());
      break;
    case toVirelo::msg::kDeviceExists:
      answer.mutable_deviceexists()->set_exists(api.deviceExists(request.deviceexists().device()));
      break;
    case toVirelo::msg::kDeviceDetails:
      answerDeviceDetails(request.devicedetails(), api, answer);
      break;
    case toVirelo::msg::kDeviceModelRequest:
      answer.mutable_devicemodelanswer()->set_model(api.getDeviceModel(request.devicemodelrequest().device()));
      break;
    case toVirelo::msg::kDeviceTypeRequest:
      answer.mutable_devicetypeanswer()->set_type(api.getDeviceType(request.devicetyperequest().device()));
      break;
    case toVirelo::msg::kDeviceConfigurationRequest:
      answer.mutable_deviceconfigurationanswer()->set_configuration(
          api.getDeviceConfiguration(request.deviceconfigurationrequest().device()).serialize());
      break;
    case toVirelo::msg::kAllKeywordsRequest:
      copyList(api.getAllKeywords(request.allkeywordsrequest().device()),
               answer.mutable_allkeywordsanswer()->mutable_keywords());
      break;
    case toVirelo::msg::kKeywordExists:
      answer.mutable_keywordexists()->set_exists(
          api.keywordExists(request.keywordexists().device(), request.keywordexists().keyword()));
      break;
    case toVirelo::msg::kRecipientValueRequest:
      answerRecipientValue(request.recipientvaluerequest(), api, answer);
      break;
    case toVirelo::msg::kFindRecipientsFromFieldRequest:
      copyList(api.findRecipientsFromField(request.findrecipientsfromfieldrequest().fieldname(),
                                           request.findrecipientsfromfieldrequest().expectedfieldvalue()),
               answer.mutable_findrecipientsfromfieldanswer()->mutable_recipientids());
      break;
    case toVirelo::msg::kRecipientFieldExitsRequest:
      answer.mutable_recipientfieldexitsanswer()->set_exists(
          api.recipientFieldExists(request.recipientfieldexitsrequest().fieldname()));
      break;
    default:
      throw shared::communication::unknownMessage(request);
  }
  return answer;
}

}  // namespace

toPlugin::msg dispatch(const toVirelo::msg& message, IVPluginApi& api) {
  return carryOutNotification(message, api) ? toPlugin::msg() : answerRequest(message, api);
}

}  // namespace pluginSystem
