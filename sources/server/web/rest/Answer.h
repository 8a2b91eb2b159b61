#pragma once

#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "server/database/JsonPages.h"
#include "shared/DataContainer.h"

namespace web::rest {

/// What a route hands back: the text of the JSON object {"result", "message", "data"}, made whole, or a piece at a time
/// while it is sent. Only the functions below make one, and they alone write the envelope. Used by one thread at a
/// time.
class IAnswer {
public:
  virtual ~IAnswer() = default;

  /// Whether it reports a success, on which a transaction is committed.
  virtual bool succeeded() const = 0;

  /// Whether its text is made a piece at a time as the client takes the one before, rather than given whole.
  virtual bool isInPieces() const = 0;

  /// Appends the next piece of the text, the whole text for an answer not in pieces, and says whether more follow.
  /// What has been appended is not given again. Throws when it cannot go on, which cuts an answer in pieces short.
  virtual bool appendNext(std::string& text) = 0;

  /// The pieces that have not been taken yet, together, for those that need the whole text.
  std::string wholeText();
};

using Answer = boost::shared_ptr<IAnswer>;

Answer generateAnswer(bool result, const std::string& message, const shared::CDataContainer& data);

Answer generateError(const std::string& message, const shared::CDataContainer& data = {});
Answer generateError(const std::exception& exception, const shared::CDataContainer& data = {});
/// A failure with no "data" member at all, which is how a history's summaries have always reported one.
Answer generateErrorWithoutData(const std::string& message);

Answer generateSuccess(const shared::CDataContainer& data = {});

/// The data is the value: a text as a JSON string, a record or a pointer to one as its JSON form.
template <typename T>
Answer generateSuccess(const T& value) {
  return generateSuccess(shared::CDataContainer::from(value));
}

/// The data is an object with one member: generateSuccess("page", pages).
template <typename T>
Answer generateSuccess(std::string_view name, T&& value) {
  shared::CDataContainer data;
  data.set(name, std::forward<T>(value), shared::CDataContainer::kWholeName);
  return generateSuccess(data);
}

/// The same answer as generateSuccess(name, value), of the value's JSON text, which becomes the answer's.
Answer generateSuccessJson(std::string_view name, std::string json);
/// The same answer as generateSuccess(data), of the data's JSON text.
Answer generateSuccessJson(std::string json);

/// Appends the next piece of a text, and says whether more follow. Throws when it cannot go on.
using NextPiece = std::function<bool(std::string& text)>;

/// A success whose data is too long to be held whole: its text is dataStart, then what next appends at each call until
/// it says that none follow. The first piece is made at once, so that a failure there still gets its failure answer;
/// one later cuts the answer short.
Answer generateSuccessInPieces(std::string_view dataStart, NextPiece next);

/// The same answer as generateSuccess(name, list) for a list read in pages, made a page at a time while it is sent:
/// what is held at once is a page of rows and its text, whatever the length of the list.
Answer generateSuccessJson(std::string_view name, database::JsonPages pages);
/// The same for data of several lists, one after the other: each list's first page is read when the one before has
/// been taken, the first list's at once.
Answer generateSuccessJson(std::vector<std::pair<std::string_view, database::JsonPages>> lists);

/// Appends the JSON text of a list's next item, or nothing for an item that is gone meanwhile, and says whether there
/// was one: false once the list is over. Throws when it cannot go on.
using NextItem = std::function<bool(std::string& text)>;

/// The same answer as generateSuccess(name, list) for a list whose items the server holds or reads one at a time, made
/// a page of items at a time while it is sent: what is held at once is a page of their text, about 64 KiB, or one item
/// longer than that.
Answer generateSuccessInPages(std::string_view name, NextItem next);
/// The same for a list of `count` items, the index of each given to `appendItem`, which appends nothing for one gone.
Answer generateSuccessInPages(std::string_view name, std::size_t count,
                              std::function<void(std::size_t index, std::string& text)> appendItem);

/// Whether there is an answer and it reports a success.
bool isSuccess(const Answer& answer);

}  // namespace web::rest
