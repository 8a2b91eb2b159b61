#pragma once

#include <functional>

#include "shared/IHttpSession.h"

namespace shared::web {

/// Makes blocking calls on a session a stop point (CStopRequest::CStopPoints): at the stop request of the calling
/// thread, the session is aborted and CStopped is thrown. The calls run on a helper thread, which has ended when this
/// returns; what they throw is passed on.
void runInterruptibly(IHttpSession& session, const std::function<void()>& calls);

}  // namespace shared::web
