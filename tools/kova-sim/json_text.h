// JsonText: kova-sim's JSON lines. Each JSON event is an nlohmann object
// whose fields keep the order in which they were added, printed on one line
// as UTF-8; bytes that are not UTF-8 (a scenario is any text) print as
// U+FFFD instead of ending the program.
//
// Plain functions; safe from any thread.
#pragma once

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>

namespace kova {
namespace simdevice {

using Json = nlohmann::ordered_json;

// One line of JSON, without the newline.
inline std::string JsonText(const Json& json) {
  return json.dump(-1, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
}

// Seconds as the output prints them: to the millisecond.
inline double JsonSeconds(double seconds) { return std::round(seconds * 1000.0) / 1000.0; }

}  // namespace simdevice
}  // namespace kova
