#pragma once

#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/shared_ptr.hpp>

#include "server/database/JsonPages.h"
#include "shared/DataContainer.h"

namespace web::rest {

/// What a route hands back. Its text is the JSON object {"result", "message", "data"}.
using Answer = boost::shared_ptr<shared::serialization::IDataSerializable>;
using AnswerContainer = boost::shared_ptr<shared::CDataContainer>;

/// Whether the text begins as the envelope of a success. Every envelope written here names its "result" first.
bool startsAsSuccess(std::string_view text);

/// An answer that is JSON text already, for those too large to be worth a tree.
class CStringContainer : public shared::serialization::IDataSerializable {
public:
  explicit CStringContainer(std::string text) : m_text(std::move(text)) {}

  std::string serialize() const override { return m_text; }
  void deserialize(const std::string& text) override { m_text = text; }

  /// serialize() without the copy; leaves the text empty.
  std::string takeSerialized() override { return std::move(m_text); }

  bool succeeded() const override { return startsAsSuccess(m_text); }

private:
  std::string m_text;
};

/// An answer too long to be held whole, whose text is made a piece at a time while it is sent. Used by one thread at a
/// time.
class CAnswerInPieces final : public shared::serialization::IDataSerializable {
public:
  /// Appends the next piece to the text, and says whether more follow. Throws when it cannot go on.
  using NextPiece = std::function<bool(std::string& text)>;

  /// The first piece, made already; without next it is the whole answer.
  CAnswerInPieces(std::string first, NextPiece next)
      : m_succeeded(startsAsSuccess(first)), m_first(std::move(first)), m_next(std::move(next)) {}

  /// Appends the next piece to the text; false once the last has been appended.
  bool appendNext(std::string& text);

  /// The pieces that have not been taken yet, together, for those that need the whole text.
  std::string serialize() const override;
  /// Not supported.
  void deserialize(const std::string& text) override;

  /// As the first piece says.
  bool succeeded() const override { return m_succeeded; }

private:
  // serialize() takes the pieces too.
  bool appendNextTo(std::string& text) const;

  const bool m_succeeded;
  mutable std::string m_first;
  mutable NextPiece m_next;  // empty once the last piece is made
};

AnswerContainer generateAnswer(bool result, const std::string& message, shared::CDataContainer data);

AnswerContainer generateError(const std::string& message, shared::CDataContainer data = {});
AnswerContainer generateError(const std::exception& exception, shared::CDataContainer data = {});

AnswerContainer generateSuccess(shared::CDataContainer data = {});

/// The data is the value: a text as a JSON string, a record or a pointer to one as its JSON form.
template <typename T>
AnswerContainer generateSuccess(const T& value) {
  return generateSuccess(shared::CDataContainer::from(value));
}

/// The data is an object with one member: generateSuccess("page", pages).
template <typename T>
AnswerContainer generateSuccess(std::string_view name, T&& value) {
  shared::CDataContainer data;
  data.set(name, std::forward<T>(value), shared::CDataContainer::kWholeName);
  return generateSuccess(std::move(data));
}

/// A success whose text is made already.
class CSuccessText : public CStringContainer {
public:
  using CStringContainer::CStringContainer;
};

/// The same answer as generateSuccess(name, value), of the value's JSON text, which becomes the answer's.
Answer generateSuccessJson(std::string_view name, std::string json);
/// The same answer as generateSuccess(data), of the data's JSON text.
Answer generateSuccessJson(std::string json);

/// The same answer for a list read in pages, made a page at a time while it is sent: what is held at once is a page of
/// rows and its text, whatever the length of the list. The first page is read at once, so that a failure there still
/// gets its failure answer; one later cuts the answer short.
Answer generateSuccessJson(std::string_view name, database::JsonPages pages);

/// Whether there is an answer and it reports a success.
bool isSuccess(const Answer& answer);

}  // namespace web::rest
