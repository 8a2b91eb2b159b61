#pragma once

#include <string>

namespace shared {

/// The rooms of a few texts of a page's size once they are sent, kept for the next ones. A page of a list is made in
/// room of its own at each answer, and once freed, the allocator gives that room back to the system, for the next
/// answer to fault it in again page by page. Any thread.
class CSpareRooms {
public:
  /// An empty text, with room for a page when one is kept.
  static std::string take();
  /// Kept, emptied, if it has a page's room and fewer than a few are kept; else freed.
  static void give(std::string room);
};

}  // namespace shared
