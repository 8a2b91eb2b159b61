#pragma once

#include <functional>

#include "shared/IHttpSession.h"

namespace shared::web {

/// Makes blocking calls on a session an interruption point: when the calling thread is interrupted, the session is
/// aborted and boost::thread_interrupted is thrown. The calls run on a helper thread, which has ended when this
/// returns; what they throw is passed on.
void runInterruptibly(IHttpSession& session, const std::function<void()>& calls);

}  // namespace shared::web
