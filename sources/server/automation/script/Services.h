/*
 * Bundles shared pointers to the parts of the server that scripts reach, so that they travel as
 * one argument. Forward declarations are enough here; code that calls a part includes that part's
 * own header.
 */
#pragma once

#include <boost/shared_ptr.hpp>

namespace communication {
class ISendMessageAsync;
}
namespace dataAccessLayer {
class IKeywordManager;
}
namespace database {
class IDeviceRequester;
class IRecipientRequester;
}  // namespace database

namespace automation::script {

class IGeneralInfo;

/// The parts of the server that scripts reach.
struct Services {
  boost::shared_ptr<communication::ISendMessageAsync> pluginGateway;
  boost::shared_ptr<database::IDeviceRequester> devices;
  boost::shared_ptr<dataAccessLayer::IKeywordManager> keywords;
  boost::shared_ptr<database::IRecipientRequester> recipients;
  boost::shared_ptr<IGeneralInfo> generalInfo;
};

}  // namespace automation::script
