#include <boost/interprocess/ipc/message_queue.hpp>
#include <boost/interprocess/mapped_region.hpp>
#include <boost/interprocess/shared_memory_object.hpp>
#include <gtest/gtest.h>

#include "shared/Random.h"
#include "shared/communication/MessageQueue.h"

namespace shared::communication {
namespace {

using namespace std::chrono_literals;
namespace ipc = boost::interprocess;

/// The queue reads Boost's private layout of a message_queue. These are the facts that it relies on, seen from Boost's
/// side, so that another Boost that lays the memory out otherwise fails here rather than in a house.
class MessageQueueLayout : public testing::Test {
protected:
  using Header = ipc::ipcdetail::mq_hdr_t<ipc::offset_ptr<void>>;
  using Segment = ipc::ipcdetail::managed_open_or_create_impl<ipc::shared_memory_object, 0, true, false>;

  ~MessageQueueLayout() override { ipc::message_queue::remove(m_name.c_str()); }

  Header& header() const {
    return *reinterpret_cast<Header*>(static_cast<char*>(m_region.get_address()) +
                                      Segment::ManagedOpenOrCreateUserOffset);
  }

  std::string messageAt(std::size_t position) const {
    auto& slot = *header().mp_index.get()[position % CMessageQueue::kCapacity];
    return {static_cast<const char*>(slot.data()), slot.len};
  }

  static std::string made(std::string name) {
    CMessageQueue::create(name);
    return name;
  }

  const std::string m_name = made("virelo.test." + CRandom::generateUUID());
  ipc::message_queue m_boost{ipc::open_only, m_name.c_str()};
  const ipc::mapped_region m_region{ipc::shared_memory_object(ipc::open_only, m_name.c_str(), ipc::read_write),
                                    ipc::read_write};
};

TEST_F(MessageQueueLayout, IsTheOneThatTheQueueReads) {
  EXPECT_EQ(m_boost.get_max_msg(), CMessageQueue::kCapacity);
  EXPECT_EQ(m_boost.get_max_msg_size(), CMessageQueue::kMessageSize);
  EXPECT_GE(m_region.get_size(), Header::get_mem_size(CMessageQueue::kMessageSize, CMessageQueue::kCapacity));
  EXPECT_EQ(header().m_max_num_msg, CMessageQueue::kCapacity);
  EXPECT_EQ(header().m_max_msg_size, CMessageQueue::kMessageSize);

  // The index is a ring whose first position holds the newest message, and whose last the oldest.
  for (const std::string message : {"first", "second", "third"})
    m_boost.send(message.data(), message.size(), 0);
  ASSERT_EQ(header().m_cur_num_msg, 3U);
  const auto first = header().m_cur_first_msg;
  EXPECT_EQ(messageAt(first), "third");
  EXPECT_EQ(messageAt(first + 2), "first");

  // What the queue pushes, Boost takes as the newest; and what Boost has sent, the queue takes in order.
  CMessageQueue queue(m_name);
  ASSERT_TRUE(queue.send("fourth", std::chrono::steady_clock::now() + 1s));
  EXPECT_EQ(messageAt(header().m_cur_first_msg), "fourth");
  EXPECT_EQ(m_boost.get_num_msg(), 4U);
  for (const auto* expected : {"first", "second", "third", "fourth"}) {
    std::string message;
    ASSERT_TRUE(queue.receive(message));
    EXPECT_EQ(message, expected);
  }
  EXPECT_EQ(m_boost.get_num_msg(), 0U);
}

}  // namespace
}  // namespace shared::communication
