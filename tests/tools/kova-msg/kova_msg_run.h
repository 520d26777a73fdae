// Runs kova-msg's logic (KovaMsg::Run) in the test's process, as its unit
// tests do, and reads its JSON strictly. Plain functions; any thread.
#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/json_value.h"
#include "tools/kova-msg/kova_msg.h"

namespace kova {
namespace test {

// What one run gave: its exit status and both streams.
struct KovaMsgResult {
  int status;
  std::string out;
  std::string err;
};

inline KovaMsgResult RunKovaMsg(const std::vector<std::string>& arguments,
                                const std::string& input = "") {
  std::istringstream in(input);
  std::ostringstream out;
  std::ostringstream err;
  const int status = msg::KovaMsg::Run(arguments, in, out, err);
  return {status, out.str(), err.str()};
}

// `text` as strict JSON (fuzz/json_value.h); a parse error fails the test.
inline nlohmann::ordered_json ParseKovaMsgJson(const std::string& text) {
  try {
    return fuzz::ParseStrictJson(text);
  } catch (const std::exception& error) {
    ADD_FAILURE() << error.what() << ": " << text;
    return nlohmann::ordered_json();
  }
}

}  // namespace test
}  // namespace kova
