#include "shared/enumeration/ExtendedEnum.h"

#include <algorithm>

#include "shared/Log.h"
#include "shared/Text.h"
#include "shared/exception/Exception.h"

namespace shared::enumeration {

CEnumTable::CEnumTable(const char* name, std::string_view constants, std::initializer_list<const char*> names)
    : m_name(name) {
  std::istringstream list{std::string(constants)};
  int value = 0;
  for (std::string constant; std::getline(list >> std::ws, constant, ',');) {
    if (const auto equals = constant.find('='); equals != std::string::npos)
      value = std::stoi(constant.substr(equals + 1));
    m_values.push_back(value++);
    m_names.push_back(constant.substr(1, constant.find_first_of(" =") - 1));
  }
  if (names.size() == 0)
    return;
  if (names.size() != m_names.size())
    throw std::logic_error(m_name + " needs one name for each constant");
  m_names.assign(names.begin(), names.end());
}

std::map<int, std::string> CEnumTable::asMap() const {
  std::map<int, std::string> entries;
  for (std::size_t index = 0; index < m_values.size(); ++index)
    entries.emplace(m_values[index], m_names[index]);
  return entries;
}

std::string CEnumTable::join(const std::string& separator) const {
  std::string text;
  for (const auto& name : m_names)
    text += text.empty() ? name : separator + name;
  return text;
}

bool CEnumTable::contains(int value) const {
  return indexOf(value) < m_values.size();
}

bool CEnumTable::contains(std::string_view name) const {
  return indexOf(name) < m_names.size();
}

int CEnumTable::validated(int value) const {
  if (contains(value))
    return value;
  dumpContent();
  VIRELO_LOG(error) << "_fullClassifiedEnumName(" << m_name << ") : Invalid value : " << value << " is not defined";
  throw exception::COutOfRange(concat("Invalid enum value. Value =  ", value));
}

const std::string& CEnumTable::nameOf(int value) const {
  if (const auto index = indexOf(value); index < m_names.size())
    return m_names[index];
  dumpContent();
  VIRELO_LOG(error) << "_fullClassifiedEnumName(" << m_name << ")::toString : Invalid value : " << value
                    << " is not known";
  throw exception::COutOfRange(concat("Invalid enum value. Value = ", value));
}

int CEnumTable::valueOf(std::string_view name) const {
  if (const auto index = indexOf(name); index < m_values.size())
    return m_values[index];
  // Names come from outside (a request, a frame, a plugin's message), as often as a stranger likes.
  VIRELO_LOG(debug) << "_fullClassifiedEnumName(" << m_name
                    << ")::fromString : Invalid value : " << requestExcerpt(name) << " is not known";
  throw exception::COutOfRange(concat("Invalid enum string value. Value =  ", name));
}

std::size_t CEnumTable::indexOf(int value) const {
  return std::find(m_values.begin(), m_values.end(), value) - m_values.begin();
}

std::size_t CEnumTable::indexOf(std::string_view name) const {
  const auto matches = [name](const std::string& candidate) { return equalsIgnoringCase(candidate, name); };
  return std::find_if(m_names.begin(), m_names.end(), matches) - m_names.begin();
}

void CEnumTable::dumpContent() const {
  VIRELO_LOG(information) << "_fullClassifiedEnumName content : ";
  for (const auto& [value, name] : asMap())
    VIRELO_LOG(information) << "    " << value << " : " << name;
}

}  // namespace shared::enumeration
