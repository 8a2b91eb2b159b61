#pragma once

#include <boost/shared_ptr.hpp>

namespace database {
class IAcquisitionRequester;
class IConfigurationRequester;
class IDatabaseRequester;
class IDeviceRequester;
class IEventLoggerRequester;
class IKeywordRequester;
class IPageRequester;
class IPluginEventLoggerRequester;
class IPluginRequester;
class IRecipientRequester;
class IRuleRequester;
class IWidgetRequester;
}  // namespace database

// A requester has no state but the engine, which it shares, and adds nothing to its interface.
namespace database::common {
class CRowCache;
class CSpaceFloor;
}  // namespace database::common

namespace database::common::requesters {

using Engine = boost::shared_ptr<IDatabaseRequester>;

/// Those of devices, keywords and values share one cache, through which each of them changes the rows it keeps.
/// Without a floor, values are stored whatever the room left; with one, so are the other requesters' writes that grow
/// what is stored, but for the rules' own states.
boost::shared_ptr<IAcquisitionRequester> makeAcquisitionRequester(const Engine& engine,
                                                                  const boost::shared_ptr<IKeywordRequester>& keywords,
                                                                  boost::shared_ptr<CRowCache> cache,
                                                                  boost::shared_ptr<CSpaceFloor> floor = {});
boost::shared_ptr<IConfigurationRequester> makeConfigurationRequester(const Engine& engine,
                                                                      boost::shared_ptr<CSpaceFloor> floor = {});
boost::shared_ptr<IDeviceRequester> makeDeviceRequester(const Engine& engine, boost::shared_ptr<CRowCache> cache);
boost::shared_ptr<IEventLoggerRequester> makeEventLoggerRequester(const Engine& engine,
                                                                  boost::shared_ptr<CSpaceFloor> floor = {});
boost::shared_ptr<IKeywordRequester> makeKeywordRequester(const Engine& engine, boost::shared_ptr<CRowCache> cache);
boost::shared_ptr<IPageRequester> makePageRequester(const Engine& engine, boost::shared_ptr<CSpaceFloor> floor = {});
boost::shared_ptr<IPluginEventLoggerRequester> makePluginEventLoggerRequester(
    const Engine& engine, boost::shared_ptr<CSpaceFloor> floor = {});
boost::shared_ptr<IPluginRequester> makePluginRequester(const Engine& engine);
boost::shared_ptr<IRecipientRequester> makeRecipientRequester(const Engine& engine,
                                                              boost::shared_ptr<CSpaceFloor> floor = {});
boost::shared_ptr<IRuleRequester> makeRuleRequester(const Engine& engine, boost::shared_ptr<CSpaceFloor> floor = {});
boost::shared_ptr<IWidgetRequester> makeWidgetRequester(const Engine& engine,
                                                        boost::shared_ptr<CSpaceFloor> floor = {});

}  // namespace database::common::requesters
