/*
 * Writes a capture file line by line while a run goes on. HalMessage, Packet and Display each
 * build a CaptureRecord and pass it to Write, which stamps and formats it. Write, Comment and the
 * header from Open all end in WriteLine, which needs mu_ held and keeps the line count and the
 * first error.
 */
#include "tools/kova-sim/engine/capture_writer.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "tools/kova-sim/engine/capture_line.h"

namespace kova {
namespace sim {

std::unique_ptr<CaptureWriter> CaptureWriter::Open(const std::string& path,
                                                   const std::string& detail,
                                                   Clock::time_point start, std::string* error) {
  // The 'e' opens the file close-on-exec, so programs started by exec don't inherit it.
  FILE* file = fopen(path.c_str(), "we");
  if (file == nullptr) {
    *error = "cannot write the capture " + path + ": " + strerror(errno);
    return nullptr;
  }
  std::unique_ptr<CaptureWriter> writer(new CaptureWriter(path, file, start));
  // Declared after `writer`, so on the failure path the lock is released before the writer is
  // destroyed; the destructor takes mu_ itself.
  port::MutexLock lock(&writer->mu_);
  if (writer->WriteLine(CaptureLine::Header(detail)) == 0) {
    *error = writer->error_;
    return nullptr;
  }
  return writer;
}

CaptureWriter::CaptureWriter(std::string path, FILE* file, Clock::time_point start)
    : path_(std::move(path)), start_(start), file_(file) {}

CaptureWriter::~CaptureWriter() {
  port::MutexLock lock(&mu_);
  fclose(file_);
}

int CaptureWriter::WriteLine(const std::string& text) {
  // The first failure is final: later calls return 0 without touching the file, and error_ keeps
  // the original reason.
  if (!error_.empty()) return 0;
  // Cleared so that a stale errno isn't reported; if stdio fails without setting one, the message
  // falls back to EIO.
  errno = 0;
  if (fputs(text.c_str(), file_) < 0 || fputc('\n', file_) == EOF || fflush(file_) != 0) {
    error_ = "cannot write the capture " + path_ + ": " + strerror(errno != 0 ? errno : EIO);
    return 0;
  }
  return ++lines_;
}

int CaptureWriter::Write(CaptureRecord record) {
  port::MutexLock lock(&mu_);
  // Stamped under the lock, so that times never decrease down the file.
  record.time = std::chrono::duration<double>(Clock::now() - start_).count();
  return WriteLine(CaptureLine::Format(record));
}

int CaptureWriter::HalMessage(
    Direction direction, const ::aidl::android::hardware::contexthub::ContextHubMessage& message) {
  CaptureRecord record;
  record.kind = CaptureRecord::Kind::kHalMessage;
  record.direction = direction;
  // The HAL's fields are signed where the record's are not; the cast keeps the bits, so an ID of
  // -1 becomes 0xffffffffffffffff.
  record.nanoappId = static_cast<uint64_t>(message.nanoappId);
  record.messageType = static_cast<uint32_t>(message.messageType);
  record.hostEndpoint = static_cast<uint16_t>(message.hostEndPoint);
  record.permissions = message.permissions;
  record.reliable = message.isReliable;
  record.sequenceNumber = static_cast<uint32_t>(message.messageSequenceNumber);
  record.bytes = message.messageBody;
  // Called without mu_, which Write takes itself; the record is local until then, so building it
  // needs no lock.
  return Write(std::move(record));
}

int CaptureWriter::Packet(Direction direction, int client, std::optional<uint64_t> nanoappId,
                          std::optional<uint32_t> messageType, std::vector<uint8_t> packet) {
  CaptureRecord record;
  record.kind = CaptureRecord::Kind::kPacket;
  record.direction = direction;
  record.client = client;
  record.nanoappId = nanoappId;
  record.messageType = messageType;
  record.bytes = std::move(packet);
  return Write(std::move(record));
}

int CaptureWriter::Display(const std::string& text) {
  CaptureRecord record;
  record.kind = CaptureRecord::Kind::kDisplay;
  record.text = text;
  return Write(std::move(record));
}

int CaptureWriter::Comment(const std::string& text) {
  port::MutexLock lock(&mu_);
  std::string line = "# " + text;
  // A line break inside the text would start a second line, which would not be a comment and would
  // put the returned line numbers out of step with the file.
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return WriteLine(line);
}

std::string CaptureWriter::Error() const {
  port::MutexLock lock(&mu_);
  return error_;
}

}  // namespace sim
}  // namespace kova
