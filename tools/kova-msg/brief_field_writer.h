// BriefFieldWriter: decode's one-line-per-message form (--brief), as tcpdump
// prints. It takes decode's fields for the list "messages" and writes one
// line for each of its entries as the entry ends, its parts in this order,
// each where the entry has it:
//
//   PLACE [TIME] [DIRECTION TRANSPORT] [client=N] [NANOAPP type T (NAME)]
//       [UNION TYPE] [FIELD=VALUE...] [N bytes] [: HANDLING]
//       [, N trailing bytes at offset X] [display "TEXT"] [refused: ...]
//       [error: ...]
//
// PLACE is "line N" or "offset N"; NAME and HANDLING are the payload's, as
// `payload` prints them, and FIELD=VALUE its decoded fields; UNION TYPE is a
// host message's type ("NanoappListRequest") when it holds no nanoapp
// message. Texts are quoted and escaped as in the text form. Fields outside
// the list's entries are not written.
// Owned by its caller; writes to a stream that must outlive it. One thread.
#pragma once

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "tools/kova-msg/field_writer.h"

namespace kova {
namespace msg {

class BriefFieldWriter : public FieldWriter {
 public:
  explicit BriefFieldWriter(std::ostream& out);

  void Value(const std::string& name, const FieldScalar& value) override;
  void BeginObject(const std::string& name) override;
  void EndObject() override;
  void BeginList(const std::string& name, size_t size) override;
  void EndList() override;
  void Finish() override;

 private:
  struct Field {
    std::string text;   // as the text form writes it
    std::string plain;  // a text unquoted; else as `text`
    size_t size = 0;    // bytes
  };

  void Begin(const std::string& name, bool isList);
  // The path of a field named `name` in the open entry: "decoded/handling".
  std::string PathOf(const std::string& name) const;
  void WriteLine();
  // The line's words for what the entry carries: the nanoapp and its
  // message type, else a packet's or the entry's message type.
  std::string MessageWords();

  std::ostream& out_;
  // The open containers' names; index 1 is the list, 2 an entry.
  std::vector<std::string> open_;
  std::vector<bool> isList_;
  std::map<std::string, Field> fields_;  // of the open entry, by path
  std::vector<std::string> payload_;     // "decoded/payload" fields, in order
};

}  // namespace msg
}  // namespace kova
