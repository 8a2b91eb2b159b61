#include "server/update/worker/Reporter.h"

#include "shared/Log.h"
#include "shared/exception/Exception.h"

namespace update::worker {

void Reporter::fail(const std::string& stage, const std::string& action, const std::exception& reason) const {
  const auto text = shared::exception::describe(reason);
  VIRELO_LOG(error) << "Fail to " << action << " : " << text;
  progress(false, 100.0F, subject + "." + stage + "Failed", text, data);
}

}  // namespace update::worker
