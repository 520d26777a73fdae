/*
 * Translates ControlMessage to and from one line of text, a verb followed by words split at white
 * space, and moves such lines over a socket. Encode() picks the layout by kind; Decode() splits
 * the line, then tries DecodeNotice() and DecodeCarrier(), whose helpers check the word count
 * before they index. SendLine() and ReceiveLine() neither add nor look for a line end: what one
 * recv() returns is taken as one line. A new kind needs a branch in both Encode() and the
 * decoders.
 */
#include "tools/kova-sim/engine/daemon_control.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace kova {
namespace engine {
namespace {

// No bytes become "-" because an empty word would vanish when Decode() splits the line, shifting
// the words after it. The bytes 0x0A 0xFF give "0aff".
std::string Hex(const std::vector<uint8_t>& bytes) {
  if (bytes.empty()) return "-";
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xF];
  }
  return text;
}

// Reverses Hex(), taking upper-case digits too. An empty text or an odd digit count is refused;
// after a bad digit, `bytes` still holds the pairs before it.
bool FromHex(const std::string& text, std::vector<uint8_t>* bytes) {
  bytes->clear();
  if (text == "-") return true;
  if (text.empty() || text.size() % 2 != 0) return false;
  for (size_t i = 0; i < text.size(); i += 2) {
    int value = 0;
    for (size_t k = i; k < i + 2; ++k) {
      const char c = text[k];
      int digit = -1;
      if (c >= '0' && c <= '9') digit = c - '0';
      if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      if (digit < 0) return false;
      // For "1f": 0 * 16 + 1 = 1, then 1 * 16 + 15 = 31.
      value = value * 16 + digit;
    }
    bytes->push_back(static_cast<uint8_t>(value));
  }
  return true;
}

// Signs are refused up front because strtoull() accepts "-1" and wraps it to the largest value.
// `value` is written only on success.
bool Unsigned(const std::string& text, int base, uint64_t max, uint64_t* value) {
  if (text.empty() || text[0] == '-' || text[0] == '+') return false;
  // strtoull() sets errno on overflow but never clears it, so a stale error would fail a good
  // number.
  errno = 0;
  char* end = nullptr;
  const unsigned long long parsed = strtoull(text.c_str(), &end, base);
  // `end` must reach the terminator: "12x" stops at the 'x', and a word without digits stops at
  // its start.
  if (errno != 0 || *end != '\0' || parsed > max) return false;
  *value = parsed;
  return true;
}

// NANOAPP_ID TYPE HOST_ENDPOINT PAYLOAD, from words[first] on.
bool DecodeBody(const std::vector<std::string>& words, size_t first, ControlMessage* message) {
  uint64_t type = 0;
  uint64_t endpoint = 0;
  // The caller must have checked that four words exist from `first` on.
  const std::string& id = words[first];
  // The prefix is required, so an ID written in decimal is refused rather than read as hex.
  const bool id_ok =
      id.rfind("0x", 0) == 0 && Unsigned(id.substr(2), 16, UINT64_MAX, &message->nanoappId);
  if (!id_ok || !Unsigned(words[first + 1], 10, UINT32_MAX, &type) ||
      !Unsigned(words[first + 2], 10, UINT16_MAX, &endpoint) ||
      !FromHex(words[first + 3], &message->payload)) {
    return false;
  }
  // Both casts keep the value, since Unsigned() has already bounded it by the field's maximum.
  message->messageType = static_cast<uint32_t>(type);
  message->hostEndpoint = static_cast<uint16_t>(endpoint);
  return true;
}

// "0x..." of a nanoapp message's ID and its type, or "- -".
std::string MessageWords(const ControlMessage& message) {
  // Two dashes, not one, so that a line has the same number of words with or without a message.
  if (!message.holdsMessage) return "- -";
  char id[24];
  snprintf(id, sizeof(id), "0x%llx", static_cast<unsigned long long>(message.nanoappId));
  return std::string(id) + " " + std::to_string(message.messageType);
}

std::string EncodePacket(const ControlMessage& message) {
  const std::string connection = message.connection == ControlMessage::kEveryConnection
                                     ? "all"
                                     : std::to_string(message.connection);
  return std::string("packet ") + (message.toHost ? "to_host " : "to_hub ") + connection + " " +
         MessageWords(message) + " " + Hex(message.payload);
}

// `nanoappList` wins over `holdsMessage` in the kind word, but the ID is still written when both
// are set, and DecodeReplayed() refuses a "list" with an ID. Set at most one of them. The payload
// is written only for a message.
std::string EncodeReplayed(const ControlMessage& message) {
  const char* kind = message.nanoappList ? "list" : message.holdsMessage ? "message" : "other";
  const std::string endpoint = message.holdsMessage ? std::to_string(message.hostEndpoint) : "-";
  return "replayed " + std::to_string(message.count) + " " + kind + " " + MessageWords(message) +
         " " + endpoint + " " +
         Hex(message.holdsMessage ? message.payload : std::vector<uint8_t>());
}

// NANOAPP_ID TYPE of a packet or replayed line: both numbers, or both "-".
bool DecodeMessageWords(const std::string& id, const std::string& type, ControlMessage* message) {
  // Leaves `holdsMessage` as it was, relying on Decode() to pass in a fresh message. One dash
  // beside a number fails the checks below.
  if (id == "-" && type == "-") return true;
  uint64_t value = 0;
  if (id.rfind("0x", 0) != 0 || !Unsigned(id.substr(2), 16, UINT64_MAX, &message->nanoappId) ||
      !Unsigned(type, 10, UINT32_MAX, &value)) {
    return false;
  }
  message->messageType = static_cast<uint32_t>(value);
  message->holdsMessage = true;
  return true;
}

// packet DIRECTION CONNECTION NANOAPP_ID TYPE PAYLOAD, without the verb.
bool DecodePacket(const std::vector<std::string>& words, ControlMessage* message) {
  // The verb is already split off, so "packet to_hub 0 - - 0aff" arrives here as five words.
  if (words.size() != 5 || (words[0] != "to_host" && words[0] != "to_hub")) return false;
  message->kind = ControlMessage::Kind::kPacket;
  message->toHost = words[0] == "to_host";
  uint64_t connection = 0;
  if (words[1] == "all") {
    message->connection = ControlMessage::kEveryConnection;
  } else if (Unsigned(words[1], 10, INT32_MAX, &connection)) {
    // The INT32_MAX bound keeps the number within int, and no negative one gets here, so
    // kEveryConnection is spelled only as "all".
    message->connection = static_cast<int>(connection);
  } else {
    return false;
  }
  // A packet must hold at least one byte, so "-" is refused here although FromHex() would take it.
  return DecodeMessageWords(words[2], words[3], message) && words[4] != "-" &&
         FromHex(words[4], &message->payload);
}

// replayed COUNT KIND NANOAPP_ID TYPE HOST_ENDPOINT PAYLOAD, without the verb.
bool DecodeReplayed(const std::vector<std::string>& words, ControlMessage* message) {
  if (words.size() != 6 || !Unsigned(words[0], 10, UINT64_MAX, &message->count)) return false;
  message->kind = ControlMessage::Kind::kReplayed;
  message->nanoappList = words[1] == "list";
  if (!DecodeMessageWords(words[2], words[3], message)) return false;
  // The kind word and the ID must agree: "message" needs an ID and type, the other kinds need "-
  // -". An unknown kind with dashes passes this test and is caught by the next.
  if (message->holdsMessage != (words[1] == "message")) return false;
  if (words[1] != "message" && words[1] != "list" && words[1] != "other") return false;
  uint64_t endpoint = 0;
  if (message->holdsMessage) {
    if (!Unsigned(words[4], 10, UINT16_MAX, &endpoint)) return false;
    message->hostEndpoint = static_cast<uint16_t>(endpoint);
  } else if (words[4] != "-") {
    return false;
  }
  return FromHex(words[5], &message->payload);
}

// Decodes a line without a nanoapp message: ready, corrupted, raw, replay,
// packet, replayed, connected, sent and error; false for any other line.
bool DecodeNotice(const std::string& line, const std::string& verb,
                  const std::vector<std::string>& words, ControlMessage* message) {
  if (verb == "ready" && words.empty()) {
    message->kind = ControlMessage::Kind::kReady;
    return true;
  }
  if (verb == "corrupted" && words.empty()) {
    message->kind = ControlMessage::Kind::kCorrupted;
    return true;
  }
  // Both verbs need at least one byte, hence the refusal of "-".
  if ((verb == "raw" || verb == "replay") && words.size() == 1 && words[0] != "-" &&
      FromHex(words[0], &message->payload)) {
    message->kind = verb == "raw" ? ControlMessage::Kind::kRaw : ControlMessage::Kind::kReplay;
    return true;
  }
  // A failed attempt may leave fields half filled; no later verb matches, so Decode() ends up
  // resetting them.
  if (verb == "packet" && DecodePacket(words, message)) return true;
  if (verb == "replayed" && DecodeReplayed(words, message)) return true;
  if ((verb == "connected" || verb == "sent") && words.size() == 1 &&
      Unsigned(words[0], 10, UINT64_MAX, &message->count)) {
    message->kind = verb == "sent" ? ControlMessage::Kind::kSent : ControlMessage::Kind::kConnected;
    return true;
  }
  if (verb == "error") {
    message->kind = ControlMessage::Kind::kError;
    // Cut from the line itself, past the six characters of "error ", because the split words have
    // lost the spacing of the text. A bare "error" gives "".
    message->text = line.size() > 6 ? line.substr(6) : "";
    return true;
  }
  return false;
}

// Decodes a line that carries a nanoapp message: send, message and
// carried; false for any other line.
bool DecodeCarrier(const std::string& verb, const std::vector<std::string>& words,
                   ControlMessage* message) {
  if ((verb == "send" || verb == "message") && words.size() == 4) {
    message->kind = verb == "send" ? ControlMessage::Kind::kSend : ControlMessage::Kind::kMessage;
    if (DecodeBody(words, 0, message)) return true;
  }
  // COUNT comes first, so the body starts at word 1: "carried 3 0x1f 2 65535 -" gives count 3,
  // nanoappId 31, type 2, endpoint 65535 and no payload.
  if (verb == "carried" && words.size() == 5 &&
      Unsigned(words[0], 10, UINT64_MAX, &message->count)) {
    message->kind = ControlMessage::Kind::kCarried;
    if (DecodeBody(words, 1, message)) return true;
  }
  return false;
}

}  // namespace

std::string DaemonControl::Encode(const ControlMessage& message) {
  // Room for "0x", 16 digits and the terminator: 19 characters at most.
  char id[24];
  snprintf(id, sizeof(id), "0x%llx", static_cast<unsigned long long>(message.nanoappId));
  const std::string body = std::string(id) + " " + std::to_string(message.messageType) + " " +
                           std::to_string(message.hostEndpoint) + " " + Hex(message.payload);
  switch (message.kind) {
    case ControlMessage::Kind::kSend:
      return "send " + body;
    case ControlMessage::Kind::kMessage:
      return "message " + body;
    case ControlMessage::Kind::kReady:
      return "ready";
    case ControlMessage::Kind::kConnected:
      return "connected " + std::to_string(message.count);
    case ControlMessage::Kind::kError:
      return "error " + message.text;
    case ControlMessage::Kind::kCorrupted:
      return "corrupted";
    case ControlMessage::Kind::kRaw:
      return "raw " + Hex(message.payload);
    case ControlMessage::Kind::kSent:
      return "sent " + std::to_string(message.count);
    case ControlMessage::Kind::kCarried:
      return "carried " + std::to_string(message.count) + " " + body;
    case ControlMessage::Kind::kPacket:
      return EncodePacket(message);
    case ControlMessage::Kind::kReplay:
      return "replay " + Hex(message.payload);
    case ControlMessage::Kind::kReplayed:
      return EncodeReplayed(message);
  }
  // Reached only by a value outside the enumerators handled above; Decode() reads this line as a
  // kError.
  return "error unknown message kind";
}

bool DaemonControl::Decode(const std::string& line, ControlMessage* message, std::string* error) {
  std::istringstream in(line);
  std::string verb;
  in >> verb;
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  *message = ControlMessage();
  // The two decoders share no verb, so their order does not matter. When both fail, the message is
  // reset to drop half-read fields, and the error quotes at most 80 characters of the line.
  if (DecodeNotice(line, verb, words, message)) return true;
  if (DecodeCarrier(verb, words, message)) return true;
  *message = ControlMessage();
  *error = "not a control line: '" + line.substr(0, 80) + "'";
  return false;
}

// MSG_NOSIGNAL makes a closed peer a plain failure instead of a SIGPIPE that could end the
// process. A partial send also counts as failure; the rest is not sent.
bool DaemonControl::SendLine(int fd, const std::string& line) {
  for (;;) {
    const ssize_t sent = send(fd, line.data(), line.size(), MSG_NOSIGNAL);
    if (sent >= 0) return static_cast<size_t>(sent) == line.size();
    if (errno != EINTR) return false;
  }
}

bool DaemonControl::ReceiveLine(int fd, std::string* line) {
  // recv() writes straight into the string, which is then cut to the bytes received. On failure it
  // keeps its full kMaxLineBytes size, so `line` means nothing unless this returns true.
  line->resize(kMaxLineBytes);
  for (;;) {
    const ssize_t received = recv(fd, line->data(), line->size(), 0);
    if (received > 0) {
      line->resize(static_cast<size_t>(received));
      return true;
    }
    // Zero is no error and sets no errno: usually the peer has closed its end. Only an interrupted
    // call is retried.
    if (received == 0) return false;
    if (errno != EINTR) return false;
  }
}

}  // namespace engine
}  // namespace kova
