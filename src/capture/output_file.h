// Output files that never harm what they replace.
//
// A regular file (or nothing) is written under a unique temporary name in the
// target's own folder and renamed over the target only when complete, keeping
// the replaced file's mode. A symlink is followed to what it names. A FIFO or a
// device is written in place (a FIFO streams). Nothing else is ever renamed
// over. Every temporary is known to the signal cleanup, so SIGINT, SIGTERM and
// a closed standard output leave none behind.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace retrace {

// What an output name leads to, found without writing anything.
struct OutputTarget {
  enum class Kind { Missing, Regular, Stream };  // Stream: a FIFO or a device, written in place
  std::string path;      // as given
  std::string resolved;  // symlinks followed
  Kind kind = Kind::Missing;
  mode_t mode = 0;             // of the regular file it replaces
  dev_t device = 0;            // identity of what exists (Regular or Stream)
  ino_t inode = 0;
};

// Checks an output name before anything is written: it is not a directory, a
// socket or a dangling loop of links, and its folder lets us make a file there
// (or, for a FIFO or device, it can be opened for writing). Empty on success,
// otherwise a message naming the file and the cause.
std::string checkOutput(const std::string& path, OutputTarget& target);

// True when two checked outputs would write the same file.
bool sameOutput(const OutputTarget& a, const OutputTarget& b);

// The absolute, normalised name an output resolves to (for comparing names of
// files that do not exist yet, e.g. a frame inside a folder still to be made).
std::string outputKey(const std::string& path);

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();  // an unfinished file is discarded
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Opens path for writing. A regular target (or none) gets a fresh temporary
  // beside it; suffix is kept at the end of the temporary's name (for programs
  // that choose a format by extension). regularOnly refuses FIFOs and devices.
  std::string open(const std::string& path, const std::string& suffix = "", bool regularOnly = false);

  // Buffered writes; the first failure sticks and is reported by error() and commit().
  bool write(const void* data, std::size_t size);
  bool print(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Rewrites bytes already written (only where not streaming in place).
  bool writeAt(std::uint64_t offset, const void* data, std::size_t size);

  // Finishes: flushes, closes and moves the file into place. Empty on success;
  // on failure the temporary is gone and the target untouched.
  std::string commit();
  // Drops an unfinished file (the temporary is removed; a stream is closed).
  void discard();

  bool isOpen() const { return fd_ >= 0; }
  bool inPlace() const { return inPlace_; }
  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }
  const std::string& path() const { return path_; }
  // The name written until commit (the target itself when written in place).
  const std::string& writingPath() const { return inPlace_ ? target_.resolved : temporary_; }

 private:
  bool flush();
  void fail(const std::string& what, int error);

  std::string path_, temporary_, error_;
  OutputTarget target_;
  int fd_ = -1;
  int slot_ = -1;
  bool inPlace_ = false;
  std::vector<char> buffer_;
};

// A temporary file for another program to write (the video's intermediate
// picture stream, its sound): made exclusively beside base, removed by the
// destructor and by the signal cleanup.
class TemporaryFile {
 public:
  TemporaryFile() = default;
  ~TemporaryFile() { remove(); }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  std::string create(const std::string& base, const std::string& suffix);
  void remove();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int slot_ = -1;
};

// The 44-byte header of a 16-bit stereo PCM WAV holding dataBytes of samples;
// 0xFFFFFFFF for a stream whose length is not known ("as long as it goes").
void wavHeader(std::uint8_t* header, std::uint32_t rate, std::uint32_t dataBytes);

// Signals: SIGINT and SIGTERM remove every temporary, stop the child programs
// started through runChild and end the process with 128 + the signal number.
// SIGPIPE is ignored, so a closed pipe shows as a failed write; standard
// output that was closed by its reader ends the process like SIGPIPE would
// (see endOnClosedOutput).
void installSignalCleanup();
// Removes every temporary, stops the children and exits with 128 + signal.
[[noreturn]] void exitOnSignal(int signal);
// Children to stop on a signal (a pid of -1 is ignored).
void watchChild(pid_t pid);
void forgetChild(pid_t pid);

// Writes all of it to a file or pipe, going on after interruptions; 0, or the
// errno of the failure (ENOSPC where the write took nothing).
int writeFully(int fd, const void* data, std::size_t size);

// Writes to standard output, flushing; a reader that went away ends the
// process as SIGPIPE does, other failures are remembered for
// standardOutputError().
void writeStandardOutput(const char* data, std::size_t size);
// Flushes standard output; empty, or "cannot write standard output: CAUSE".
std::string standardOutputError();

}  // namespace retrace
