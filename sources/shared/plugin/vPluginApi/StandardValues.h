#pragma once

namespace shared::plugin::vPluginApi {

/// Command words that plugins have in common. The server gives them no meaning.
struct CStandardValues {
  static constexpr const char* On = "on";
  static constexpr const char* Off = "off";
  static constexpr const char* Dim = "dim";
  static constexpr const char* Open = "open";
  static constexpr const char* Close = "close";
  static constexpr const char* Stop = "stop";
};

}  // namespace shared::plugin::vPluginApi
