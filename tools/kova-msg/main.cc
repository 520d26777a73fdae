// kova-msg: the message inspector for captured CHRE host traffic and
// nanoapp payloads. Everything but the streams lives in KovaMsg.
#include <iostream>
#include <string>
#include <vector>

#include "tools/kova-msg/kova_msg.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  return kova::msg::KovaMsg::Run(arguments, std::cin, std::cout, std::cerr);
}
