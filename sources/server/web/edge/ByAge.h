#pragma once

#include <chrono>
#include <cstdint>

namespace web::edge {

/// The connections in one state, in the order of the times at which they entered it: a list through places that the
/// connections hold, so that entering and leaving allocate nothing. The loop's thread alone.
class CByAge {
public:
  using Time = std::chrono::steady_clock::time_point;

  /// A connection's place in one list or none; it leaves its list when it goes.
  class CPlace {
  public:
    explicit CPlace(std::uint64_t id) : m_id(id) {}
    ~CPlace() { leave(); }
    CPlace(const CPlace&) = delete;
    CPlace& operator=(const CPlace&) = delete;

    /// Leaves the list that it is in, and is in this one since then, after those of the same time.
    void enter(CByAge& list, Time since) {
      leave();
      m_list = &list;
      m_since = since;
      // Mostly the newest; a clock set back finds its place further up.
      m_earlier = list.m_newest;
      while (m_earlier && m_earlier->m_since > since)
        m_earlier = m_earlier->m_earlier;
      m_later = m_earlier ? m_earlier->m_later : list.m_oldest;
      (m_earlier ? m_earlier->m_later : list.m_oldest) = this;
      (m_later ? m_later->m_earlier : list.m_newest) = this;
    }

    bool isIn(const CByAge& list) const { return m_list == &list; }

    void leave() {
      if (!m_list)
        return;
      (m_earlier ? m_earlier->m_later : m_list->m_oldest) = m_later;
      (m_later ? m_later->m_earlier : m_list->m_newest) = m_earlier;
      m_list = nullptr;
    }

  private:
    friend class CByAge;

    const std::uint64_t m_id;
    Time m_since;
    CByAge* m_list = nullptr;
    CPlace* m_earlier = nullptr;  // while in a list
    CPlace* m_later = nullptr;    // while in a list
  };

  CByAge() = default;
  CByAge(const CByAge&) = delete;
  CByAge& operator=(const CByAge&) = delete;

  bool empty() const { return m_oldest == nullptr; }
  /// The id of the one that has been in it the longest, of those of the same time the first to enter; not while empty.
  std::uint64_t oldest() const { return m_oldest->m_id; }

private:
  CPlace* m_oldest = nullptr;
  CPlace* m_newest = nullptr;
};

}  // namespace web::edge
