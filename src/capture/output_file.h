// Output files that never harm what they replace.
//
// A regular file (or nothing) is written under a unique temporary name in the
// target's own folder and renamed over the target only when complete, keeping
// the replaced file's mode (and, where root replaces another user's file, its
// owner and group). A symlink is followed to what it names. A FIFO or a device
// is written in place (a FIFO streams). Nothing else is ever renamed over. The
// temporary is made, renamed and removed through a handle on its folder, so a
// folder renamed meanwhile takes it along and it is still found. Every
// temporary is known to the signal cleanup, so SIGINT, SIGTERM, SIGHUP,
// SIGQUIT and a closed standard output leave none behind.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "capture/result.h"

namespace retrace {

// What an output name leads to, found without writing anything.
struct OutputTarget {
  enum class Kind { Missing, Regular, Stream };  // Stream: a FIFO or a device, written in place
  std::string path;                              // as given
  std::string resolved;                          // symlinks followed
  Kind kind = Kind::Missing;
  mode_t mode = 0;  // of the regular file it replaces
  uid_t owner = 0;
  gid_t group = 0;
  dev_t device = 0;  // identity of what exists (Regular or Stream)
  ino_t inode = 0;
  bool standardOutput = false;  // it is what standard output is open on
  bool standardError = false;   // it is what standard error is open on
};

// Checks an output name before anything is written: it is not a directory, a
// socket or a dangling loop of links; its folder lets us make a file there and
// rename it over the target (a sticky folder only lets a file's owner replace
// it); the temporary's name beside it fits the folder, with suffixLength more
// characters for an ending the writer adds (or, for a FIFO or device, it can
// be opened for writing). A failure names the file and the cause.
Result checkOutput(const std::string& path, OutputTarget& target, std::size_t suffixLength = 0);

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
  Result open(const std::string& path, const std::string& suffix = "", bool regularOnly = false);

  // Buffered writes; the first failure sticks and is reported by error(),
  // close() and commit(). Where the output is standard output and its reader
  // has gone, the process ends as SIGPIPE would end it.
  bool write(const void* data, std::size_t size);
  bool print(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Rewrites bytes already written (only where not streaming in place).
  bool writeAt(std::uint64_t offset, const void* data, std::size_t size);

  // Completes the file: flushes and closes it, not yet in place. Outputs that
  // must appear together are all closed before any is committed.
  Result close();
  // Closes (if not yet done) and moves the file into place. On failure the
  // temporary is gone and the target untouched.
  Result commit();
  // Drops an unfinished file (the temporary is removed; a stream is closed).
  void discard();

  bool isOpen() const { return fd_ >= 0 || closed_; }
  bool inPlace() const { return inPlace_; }
  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }
  const std::string& path() const { return path_; }
  const OutputTarget& target() const { return target_; }
  // The name written until commit (the target itself when written in place).
  std::string writingPath() const;

 private:
  bool flush();
  void fail(int error);

  std::string path_, temporary_, error_;  // temporary_: its name inside the folder
  OutputTarget target_;
  int fd_ = -1;
  int folder_ = -1;  // the target's folder, for the temporary
  int slot_ = -1;
  bool inPlace_ = false;
  bool closed_ = false;  // complete and closed, waiting for commit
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
  Result create(const std::string& base, const std::string& suffix);
  void remove();
  // The temporary's full name (for the other program).
  const std::string& path() const { return path_; }

 private:
  std::string path_, name_;
  int folder_ = -1;
  int slot_ = -1;
};

// Folders made for an output (every level that was missing). Until keep(),
// the destructor, undo() and the signal cleanup remove those still empty, the
// innermost first, so a run that wrote nothing into them leaves none.
class MadeFolders {
 public:
  MadeFolders() = default;
  ~MadeFolders() { undo(); }
  MadeFolders(const MadeFolders&) = delete;
  MadeFolders& operator=(const MadeFolders&) = delete;
  Result make(const std::string& path);
  void undo();
  void keep();

 private:
  std::vector<std::string> made_;  // outermost first
  std::vector<int> slots_;
};

// The 44-byte header of a 16-bit stereo PCM WAV holding dataBytes of samples;
// 0xFFFFFFFF for a stream whose length is not known ("as long as it goes").
void wavHeader(std::uint8_t* header, std::uint32_t rate, std::uint32_t dataBytes);

// Makes descriptors 0, 1 and 2 safe before anything else is opened: one that
// is closed is opened on /dev/null, so no output file can take its number and
// receive console text. False if /dev/null cannot be opened.
bool openClosedStandardStreams();

// Signals: SIGINT, SIGTERM, SIGHUP and SIGQUIT remove every temporary (and
// every empty folder made for an output), stop the child programs started
// through the outputs and end the process with 128 + the signal number. One
// that the process was started with ignored (nohup) stays ignored.
// SIGPIPE is ignored, so a closed pipe shows as a failed write; standard
// output closed by its reader ends the process as SIGPIPE would (141).
void installSignalCleanup();
// Removes every temporary, stops the children and exits with 128 + signal.
[[noreturn]] void exitOnSignal(int signal);
// Children to stop on a signal (a pid of -1 is ignored).
void watchChild(pid_t pid);
void forgetChild(pid_t pid);

// Writes all of it to a file or pipe, going on after interruptions; 0, or the
// errno of the failure (ENOSPC where the write took nothing).
int writeFully(int fd, const void* data, std::size_t size);

// True when descriptor fd is open on this file or pipe (a terminal or
// /dev/null shared with an output harms nothing, so devices never count).
bool isOpenOn(int fd, dev_t device, ino_t inode);

// The program's console text (the show's lines, a tool's report), written at
// once to standard output; to standard error where standard output is one of
// the outputs, and nowhere where both are. A reader that went away ends the
// process as SIGPIPE does; another failure is kept for finish().
class Console {
 public:
  // Keeps the console text out of this output.
  void keepOff(const OutputTarget& target);
  void write(const char* data, std::size_t size);
  void write(const std::string& text) { write(text.data(), text.size()); }
  // Ok, or "cannot write standard output: CAUSE".
  Result finish() const;

 private:
  int fd_ = 1;  // -1: nowhere
  bool outputTaken_ = false, errorTaken_ = false;
  int error_ = 0;
};

}  // namespace retrace
