#include "tools/kova-sim/engine/capture_writer.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "tools/kova-sim/engine/capture_line.h"

namespace kova {
namespace engine {

std::unique_ptr<CaptureWriter> CaptureWriter::Open(const std::string& path,
                                                   const std::string& detail,
                                                   Clock::time_point start, std::string* error) {
  const std::string cannot = "cannot write the capture " + path + ": ";
  // Not emptied on open: the file may be another run's, until the lock says
  // otherwise.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    *error = cannot + strerror(errno);
    return nullptr;
  }
  // Only a regular file is locked and emptied: a device (/dev/null,
  // /dev/full) or a pipe has no lines to interleave, nor a size.
  struct stat status;
  if (fstat(fd, &status) != 0) {
    *error = cannot + strerror(errno);
    close(fd);
    return nullptr;
  }
  if (S_ISREG(status.st_mode)) {
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      *error = cannot + (errno == EWOULDBLOCK ? "another run is writing it" : strerror(errno));
      close(fd);
      return nullptr;
    }
    if (ftruncate(fd, 0) != 0) {
      *error = cannot + strerror(errno);
      close(fd);
      return nullptr;
    }
  }
  std::unique_ptr<CaptureWriter> writer(new CaptureWriter(path, fd, start));
  port::MutexLock lock(&writer->mu_);
  if (writer->WriteLine(CaptureLine::Header(detail)) == 0) {
    *error = writer->error_;
    return nullptr;
  }
  return writer;
}

CaptureWriter::CaptureWriter(std::string path, int fd, Clock::time_point start)
    : path_(std::move(path)), start_(start), fd_(fd) {}

CaptureWriter::~CaptureWriter() {
  port::MutexLock lock(&mu_);
  close(fd_);  // and the lock with it
}

int CaptureWriter::WriteLine(const std::string& text) {
  if (!error_.empty()) return 0;
  const std::string line = text + "\n";
  size_t written = 0;
  while (written < line.size()) {
    const ssize_t n = write(fd_, line.data() + written, line.size() - written);
    if (n > 0) {
      written += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    error_ = "cannot write the capture " + path_ + ": " + strerror(n < 0 ? errno : EIO);
    // What was written of this line goes: the capture ends with a whole one.
    if (written > 0 && ftruncate(fd_, bytes_) != 0) {
      // A device has no size to cut back; its line stays cut short.
    }
    return 0;
  }
  bytes_ += static_cast<off_t>(line.size());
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

int CaptureWriter::Lines() const {
  port::MutexLock lock(&mu_);
  return lines_;
}

}  // namespace engine
}  // namespace kova
