/*
 * Checks the order in which a list by age gives its ids back, by entering places out of order,
 * moving or removing some, then draining what is left.
 */
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "server/web/edge/ByAge.h"

namespace web::edge {
namespace {

using namespace std::chrono_literals;

const CByAge::Time kStart{1h};

// Empties the list, the oldest first.
std::vector<std::uint64_t> drain(CByAge& list, std::vector<std::unique_ptr<CByAge::CPlace>>& places) {
  std::vector<std::uint64_t> ids;
  while (!list.empty()) {
    ids.push_back(list.oldest());
    // The id serves as index, so each place must stand at its own id; its leaving is what ends the
    // loop.
    places[ids.back()]->leave();
  }
  return ids;
}

TEST(ByAge, GivesTheOldestFirstAndOfTheSameTimeTheFirstIn) {
  CByAge list, other;
  std::vector<std::unique_ptr<CByAge::CPlace>> places;
  for (std::uint64_t id = 0; id < 7; ++id)
    places.push_back(std::make_unique<CByAge::CPlace>(id));
  places[3]->enter(list, kStart + 1s);
  places[1]->enter(list, kStart + 1s);
  places[5]->enter(list, kStart + 2s);
  places[0]->enter(list, kStart);  // a clock set back
  places[6]->enter(list, kStart + 2s);
  places[4]->enter(list, kStart + 3s);
  // Enters behind 3 and 1, which share its time, yet ahead of 5, 6 and 4.
  places[2]->enter(list, kStart + 1s);
  places[5]->enter(other, kStart);  // and so out of the first list
  places[6].reset();                // leaves as it goes
  places[1]->leave();
  // Leaving a second time changes nothing.
  places[1]->leave();
  EXPECT_EQ(drain(list, places), (std::vector<std::uint64_t>{0, 3, 2, 4}));
  EXPECT_EQ(drain(other, places), (std::vector<std::uint64_t>{5}));
}

}  // namespace
}  // namespace web::edge
