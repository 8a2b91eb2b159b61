#pragma once

#include <utility>

namespace shared::event {

class CEventBase {
public:
  explicit CEventBase(int id) : m_id(id) {}
  virtual ~CEventBase() = default;

  int getId() const { return m_id; }

private:
  int m_id;
};

template <typename T>
class CEvent : public CEventBase {
public:
  CEvent(int id, T data) : CEventBase(id), m_data(std::move(data)) {}

  const T& getData() const { return m_data; }

private:
  T m_data;
};

/// Poster and reader need not agree on the constness of the payload.
template <typename T>
class CEvent<const T> : public CEvent<T> {
public:
  using CEvent<T>::CEvent;
};

}  // namespace shared::event
