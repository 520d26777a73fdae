// ParseStrictJson: nlohmann's JSON parser (RFC 8259, UTF-8 checked) with
// one more rule for checks of JSON output (kova-msg's fuzz target and its
// unit test): an object that repeats a key is refused, where nlohmann's
// parser would keep the last value. It lives under fuzz/ so that the fuzz
// targets need nothing from tests/. Stateless; any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace kova {
namespace fuzz {

// The JSON value of `text`, keys in their order. Throws (nlohmann's
// exceptions, or std::runtime_error for a repeated key) on anything that is
// not one JSON value surrounded by white space at most.
inline nlohmann::ordered_json ParseStrictJson(const std::string& text) {
  using Json = nlohmann::ordered_json;
  // The keys seen in each open object, innermost last.
  std::vector<std::set<std::string>> keys;
  const Json::parser_callback_t check = [&keys](int /*depth*/, Json::parse_event_t event,
                                                Json& parsed) {
    if (event == Json::parse_event_t::object_start) {
      keys.emplace_back();
    } else if (event == Json::parse_event_t::object_end) {
      keys.pop_back();
    } else if (event == Json::parse_event_t::key) {
      const std::string& key = parsed.get_ref<const std::string&>();
      if (!keys.back().insert(key).second) throw std::runtime_error("duplicate key " + key);
    }
    return true;
  };
  return Json::parse(text, check);
}

}  // namespace fuzz
}  // namespace kova
