#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace web::rest {

/// A request's body read without a tree, for the lists of ids that a client may send by the thousand. Only a body in
/// the plainest form is read: an object whose members are each named once and each an array of integers of an int's
/// range (without a sign on 0 or leading zeros) or of texts of printable ASCII without quote or backslash, with JSON's
/// own white space alone. Its members are then what CDataContainer reads in it; any other body is for CDataContainer,
/// with the failures that it gives. The body outlives the object.
class CArraysBody {
public:
  /// Nothing for a body in another form.
  static std::optional<CArraysBody> read(std::string_view body);

  bool has(std::string_view name) const { return find(name) != nullptr; }
  /// Null unless the member is an array of integers, as an empty array is.
  const std::vector<int>* integers(std::string_view name) const;
  /// The same, for the caller to move from.
  std::vector<int>* integers(std::string_view name);
  /// Null unless the member is an array of texts, as an empty array is.
  const std::vector<std::string>* texts(std::string_view name) const;

private:
  struct Member {
    std::string_view name;
    std::vector<int> integers;
    std::vector<std::string> texts;
  };

  const Member* find(std::string_view name) const;

  std::vector<Member> m_members;
};

/// The ids of a member of a body that CDataContainer would read as a list of ints, read as it reads them.
std::vector<int> idsIn(const std::string& body, std::string_view name);

}  // namespace web::rest
