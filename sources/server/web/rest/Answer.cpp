/*
 * Wraps data in a JSON envelope of result, message and data, either ready at once or made piece by
 * piece as it is asked for. A caller repeats appendNext() until it returns false, and that last
 * call may still add text. Answers in pieces are layered functions: one writes a list's items, one
 * the lists' names, one the envelope's end, and each adds its closing bracket when the one inside
 * it reports the end. Text that is handed over is given up, so an answer can be read through only
 * once.
 */
#include "server/web/rest/Answer.h"

#include <algorithm>
#include <memory>

#include <boost/make_shared.hpp>

#include "shared/SpareRooms.h"
#include "shared/exception/Exception.h"

namespace web::rest {
namespace {

// The start of most answers, up to their data.
constexpr std::string_view kSuccessStart = R"({"result":true,"message":"","data":)";
constexpr std::string_view kDataName = R"(,"data":)";

// Every answer's text begins so, "result" first; the data's name, its text and "}" follow.
void appendEnvelopeStart(std::string& text, bool result, std::string_view message) {
  text.append(result ? R"({"result":true,"message":)" : R"({"result":false,"message":)");
  shared::CDataContainer::appendJson(text, message);
}

// Written before the text, in the text's own room, which a long one has to spare, rather than the text copied to
// another.
void prepend(std::string& text, std::string_view first, std::string_view second, std::size_t roomAfter) {
  // Room for everything at once, so that neither the insertion nor the end added later has to
  // allocate again. For data [1] named a, the starts take 35 + 5 bytes, the data 3 and the ends 2,
  // so 45 bytes are reserved and filled.
  text.reserve(first.size() + second.size() + text.size() + roomAfter);
  text.insert(0, first.size() + second.size(), '\0');
  std::copy(second.begin(), second.end(), std::copy(first.begin(), first.end(), text.begin()));
}

class CWholeAnswer final : public IAnswer {
public:
  CWholeAnswer(bool succeeded, std::string text) : m_succeeded(succeeded), m_text(std::move(text)) {}

  bool succeeded() const override { return m_succeeded; }
  bool isInPieces() const override { return false; }

  // A list's text may be megabytes: into an empty text it is moved rather than copied.
  bool appendNext(std::string& text) override {
    if (text.empty())
      text.swap(m_text);
    else
      text.append(m_text);
    // Frees the room at once, which clear() would keep; a further call adds nothing.
    std::string().swap(m_text);
    return false;
  }

private:
  const bool m_succeeded;
  std::string m_text;  // empty once taken
};

class CAnswerInPieces final : public IAnswer {
public:
  // Without next, the first piece is the whole text.
  CAnswerInPieces(std::string first, NextPiece next) : m_first(std::move(first)), m_next(std::move(next)) {}

  bool succeeded() const override { return true; }
  bool isInPieces() const override { return true; }

  // The first piece is a page's text, moved into an empty text rather than copied.
  bool appendNext(std::string& text) override {
    if (!m_first.empty()) {
      if (text.empty())
        text.swap(m_first);
      else
        text.append(m_first);
      std::string().swap(m_first);
      return static_cast<bool>(m_next);
    }
    // The function is dropped after its last piece, which frees what it holds and lets further
    // calls add nothing.
    if (m_next && !m_next(text))
      m_next = nullptr;
    return static_cast<bool>(m_next);
  }

private:
  std::string m_first;  // empty once taken
  NextPiece m_next;     // empty once the last piece is made
};

// The data's text is dataStart, data and dataEnd.
Answer wholeAnswer(bool result, std::string_view message, std::string data, std::string_view dataStart = {},
                   std::string_view dataEnd = {}) {
  // kSuccessStart is what the other branch would write for an empty message, without the work of
  // building it.
  if (result && message.empty()) {
    prepend(data, kSuccessStart, dataStart, dataEnd.size() + 1);
  } else {
    std::string start;
    appendEnvelopeStart(start, result, message);
    prepend(data, start.append(kDataName), dataStart, dataEnd.size() + 1);
  }
  data.append(dataEnd).push_back('}');
  return boost::make_shared<CWholeAnswer>(result, std::move(data));
}

}  // namespace

std::string IAnswer::wholeText() {
  std::string text;
  while (appendNext(text)) {
  }
  return text;
}

Answer generateAnswer(bool result, const std::string& message, const shared::CDataContainer& data) {
  return wholeAnswer(result, message, data.serialize());
}

Answer generateError(const std::string& message, const shared::CDataContainer& data) {
  return generateAnswer(false, message, data);
}

Answer generateError(const std::exception& exception, const shared::CDataContainer& data) {
  return generateError(shared::exception::describe(exception), data);
}

Answer generateErrorWithoutData(const std::string& message) {
  std::string text;
  appendEnvelopeStart(text, false, message);
  text.push_back('}');
  return boost::make_shared<CWholeAnswer>(false, std::move(text));
}

Answer generateSuccess(const shared::CDataContainer& data) {
  return generateAnswer(true, {}, data);
}

// The json goes in as it is, so it must already be valid: name a with [1] gives the data
// {"a":[1]}.
Answer generateSuccessJson(std::string_view name, std::string json) {
  std::string dataStart = "{";
  shared::CDataContainer::appendJson(dataStart, name);
  dataStart.push_back(':');
  return wholeAnswer(true, {}, std::move(json), dataStart, "}");
}

Answer generateSuccessJson(std::string json) {
  return wholeAnswer(true, {}, std::move(json));
}

Answer generateSuccessInPieces(std::string_view dataStart, NextPiece next) {
  auto first = shared::CSpareRooms::take();
  first.append(kSuccessStart);
  first.append(dataStart);
  // Ends the envelope in the same call that ends the data.
  NextPiece closed = [next = std::move(next)](std::string& text) {
    if (next(text))
      return true;
    text.push_back('}');
    return false;
  };
  // The first piece is made here, so that an exception from next reaches the caller before an
  // answer exists, and data that ends in this piece needs no function afterwards.
  const bool isLonger = closed(first);
  return boost::make_shared<CAnswerInPieces>(std::move(first), isLonger ? std::move(closed) : nullptr);
}

Answer generateSuccessJson(std::string_view name, database::JsonPages pages) {
  std::vector<std::pair<std::string_view, database::JsonPages>> lists;
  lists.emplace_back(name, std::move(pages));
  return generateSuccessJson(std::move(lists));
}

// There must be at least one list, as the first call writes its name. Lists a and b of one page
// each make two pieces: the first adds "a":[1] after the opening brace, the second adds ,"b":[2]
// and the closing braces.
Answer generateSuccessJson(std::vector<std::pair<std::string_view, database::JsonPages>> lists) {
  struct Position {
    std::vector<std::pair<std::string, database::JsonPages>> lists;  // the names copied, as the answer outlives them
    std::size_t next = 0;
    bool isStarted = false;  // the next list's name is written
  };
  // Shared, so that a copy of the function goes on from the same place instead of starting over.
  auto position = std::make_shared<Position>();
  for (auto& [name, pages] : lists)
    position->lists.emplace_back(std::string(name), std::move(pages));
  return generateSuccessInPieces("{", [position](std::string& text) {
    auto& at = *position;
    if (!std::exchange(at.isStarted, true)) {
      if (at.next > 0)
        text.push_back(',');
      shared::CDataContainer::appendJson(text, at.lists[at.next].first);
      text.push_back(':');
    }
    if (at.lists[at.next].second(text))
      return true;
    at.isStarted = false;
    if (++at.next < at.lists.size())
      return true;
    text.push_back('}');
    return false;
  });
}

// next adds one item's text, and returns false at the end, with or without a last item. Items 1
// and 2 make [1,2], and no items make [].
Answer generateSuccessInPages(std::string_view name, NextItem next) {
  // A client that reads slowly holds its page's text: about a piece of the answers' budget, as a list's page does.
  constexpr std::size_t kBytesPerPage = 64 * 1024;
  struct Position {
    bool isStarted = false;
    bool hasItems = false;  // written already
  };
  return generateSuccessJson(name,
                             [position = std::make_shared<Position>(), next = std::move(next)](std::string& text) {
                               auto& at = *position;
                               // Counted from here, as the text may already hold the envelope's
                               // start. The limit is checked between items, so the last item of a
                               // page can take it past 65536 bytes.
                               const auto start = text.size();
                               if (!std::exchange(at.isStarted, true))
                                 text.push_back('[');
                               while (text.size() - start < kBytesPerPage) {
                                 const auto before = text.size();
                                 if (at.hasItems)
                                   text.push_back(',');
                                 const auto itemStart = text.size();
                                 const auto isItem = next(text);
                                 // Nothing was added, so the comma written ahead of it goes again;
                                 // else the list could end in ",]".
                                 if (text.size() == itemStart)
                                   text.resize(before);
                                 else
                                   at.hasItems = true;
                                 if (!isItem) {
                                   text.push_back(']');
                                   return false;
                                 }
                               }
                               return true;
                             });
}

Answer generateSuccessInPages(std::string_view name, std::size_t count,
                              std::function<void(std::size_t index, std::string& text)> appendItem) {
  // The index lives in the function and moves on with each call. At count nothing is added and the
  // list is closed, so a count of 0 gives [].
  return generateSuccessInPages(
      name, [index = std::size_t{0}, count, appendItem = std::move(appendItem)](std::string& text) mutable {
        if (index == count)
          return false;
        appendItem(index++, text);
        return true;
      });
}

// A null answer counts as a failure.
bool isSuccess(const Answer& answer) {
  return answer && answer->succeeded();
}

}  // namespace web::rest
