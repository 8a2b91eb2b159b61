/*
 * Unlinks the shared memory object, adding a leading slash if the name lacks one, and ignores the
 * result, so an absent one is no error.
 */
#include "shared/communication/MessageQueueRemover.h"

#include <sys/mman.h>

#include "shared/Text.h"

namespace shared::communication {

CMessageQueueRemover::CMessageQueueRemover(const std::string& queueName)
    : m_objectName(startsWith(queueName, "/") ? queueName : "/" + queueName) {
  ::shm_unlink(m_objectName.c_str());
}

CMessageQueueRemover::~CMessageQueueRemover() {
  ::shm_unlink(m_objectName.c_str());
}

}  // namespace shared::communication
