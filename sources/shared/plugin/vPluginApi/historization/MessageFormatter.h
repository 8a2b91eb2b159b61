#pragma once

#include "shared/plugin/vPluginApi/historization/IMessageFormatter.h"

namespace shared::plugin::vPluginApi::historization {

class CMessageFormatter : public IMessageFormatter {
public:
  CMessageFormatter(int from, int to, std::string body);
  /// Any member may be missing. Throws for malformed JSON and for a member of the wrong kind.
  explicit CMessageFormatter(const std::string& json);

  int from() const override { return m_from; }
  bool hasFrom() const override { return m_from != 0; }
  int to() const override { return m_to; }
  bool hasTo() const override { return m_to != 0; }
  const std::string& body() const override { return m_body; }
  bool hasBody() const override { return !m_body.empty(); }
  std::string formatValue() const override;

private:
  int m_from;
  int m_to;
  std::string m_body;
};

}  // namespace shared::plugin::vPluginApi::historization
