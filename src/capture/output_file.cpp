#include "capture/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace retrace {

namespace {

constexpr std::size_t kBufferSize = 64 * 1024;

// What the signal handler must undo. The process has one set of signal
// handlers, so this list is the process's too: fixed slots that the handler
// can walk without taking a lock or allocating.
struct TemporarySlot {
  std::atomic<int> state{0};  // 0 free, 1 being filled, 2 holds a path to remove
  char path[PATH_MAX];
};
TemporarySlot temporaries[128];
std::atomic<pid_t> children[8];
// A temporary being made and not yet listed (counted), and the cleanup
// having begun: the cleanup waits for the first to reach zero, and once it
// has begun no new temporary is made, so none escapes the sweep.
std::atomic<int> creating{0};
std::atomic<bool> closing{false};

int holdTemporary(const std::string& path) {
  if (path.size() >= PATH_MAX) return -1;
  for (int i = 0; i < static_cast<int>(std::size(temporaries)); ++i) {
    int expected = 0;
    if (temporaries[i].state.compare_exchange_strong(expected, 1)) {
      std::memcpy(temporaries[i].path, path.c_str(), path.size() + 1);
      temporaries[i].state.store(2);
      return i;
    }
  }
  return -1;
}

void releaseTemporary(int& slot) {
  if (slot >= 0) temporaries[slot].state.store(0);
  slot = -1;
}

// Signals held off while a temporary is made and entered in the list, so
// that no signal can fall between the two. Another thread's cleanup waits
// for it (see creating); after the cleanup has begun, ok() is false.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
    creating.fetch_add(1);
    ok_ = !closing.load();
  }
  ~SignalsHeld() {
    creating.fetch_sub(1);
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  bool ok() const { return ok_; }

 private:
  sigset_t old_;
  bool ok_ = true;
};

mode_t processUmask() {
  // Read once, early (installSignalCleanup asks first), before any worker thread makes files.
  static const mode_t mask = [] {
    const mode_t m = ::umask(022);
    ::umask(m);
    return m;
  }();
  return mask;
}

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string cannot(const std::string& path, int error) { return "cannot write " + path + ": " + std::strerror(error); }

// Follows symlinks to the name they finally lead to (which may not exist yet).
bool followLinks(const std::string& path, std::string& out) {
  std::string p = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      out = p;
      return true;
    }
    char link[PATH_MAX];
    const ssize_t n = ::readlink(p.c_str(), link, sizeof link - 1);
    if (n < 0) {
      out = p;
      return true;
    }
    const std::string to(link, static_cast<std::size_t>(n));
    p = (!to.empty() && to[0] == '/') ? to : folderOf(p) + "/" + to;
  }
  return false;
}

}  // namespace

std::string checkOutput(const std::string& path, OutputTarget& target) {
  target = OutputTarget{};
  target.path = path;
  if (path.empty()) return "an output needs a file name";
  if (path.back() == '/') return cannot(path, EISDIR);
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {  // through every link, /proc/self/fd's too
    target.device = st.st_dev;
    target.inode = st.st_ino;
    if (S_ISDIR(st.st_mode)) return cannot(path, EISDIR);
    if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
      target.kind = OutputTarget::Kind::Stream;
      target.resolved = path;  // opened by its own name: the kernel follows the links
      if (::access(path.c_str(), W_OK) != 0) return cannot(path, errno);
      return {};
    }
    if (!S_ISREG(st.st_mode)) return "cannot write " + path + ": it is not a regular file, a FIFO or a device";
    target.kind = OutputTarget::Kind::Regular;
    target.mode = st.st_mode & 07777;
    char real[PATH_MAX];
    if (!::realpath(path.c_str(), real)) return cannot(path, errno);
    target.resolved = real;
  } else if (errno != ENOENT) {
    return cannot(path, errno);
  } else if (!followLinks(path, target.resolved)) {  // a new file, perhaps where a dangling link points
    return cannot(path, ELOOP);
  }
  // A new or replaced regular file is made in the target's folder, then renamed.
  const std::string folder = folderOf(target.resolved);
  struct stat dir;
  if (::stat(folder.c_str(), &dir) != 0) return "cannot write " + path + ": folder " + folder + ": " + std::strerror(errno);
  if (!S_ISDIR(dir.st_mode)) return "cannot write " + path + ": " + folder + " is not a folder";
  if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    return "cannot write " + path + ": folder " + folder + ": " + std::strerror(errno);
  }
  return {};
}

std::string outputKey(const std::string& path) {
  std::string resolved;
  if (!followLinks(path, resolved)) resolved = path;
  std::error_code ec;
  std::filesystem::path p = std::filesystem::weakly_canonical(std::filesystem::absolute(resolved, ec), ec);
  if (ec) p = std::filesystem::absolute(resolved, ec).lexically_normal();
  return p.string();
}

bool sameOutput(const OutputTarget& a, const OutputTarget& b) {
  if (a.kind != OutputTarget::Kind::Missing && b.kind != OutputTarget::Kind::Missing) {
    return a.device == b.device && a.inode == b.inode;
  }
  return outputKey(a.resolved) == outputKey(b.resolved);
}

OutputFile::~OutputFile() { discard(); }

std::string OutputFile::open(const std::string& path, const std::string& suffix, bool regularOnly) {
  discard();
  path_ = path;
  error_.clear();
  if (std::string e = checkOutput(path, target_); !e.empty()) return error_ = e;
  if (target_.kind == OutputTarget::Kind::Stream) {
    if (regularOnly) return error_ = "cannot write " + path + ": this output must be a regular file, not a FIFO or device";
    fd_ = ::open(target_.resolved.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) return error_ = cannot(path, errno);
    inPlace_ = true;
  } else {
    std::string name = folderOf(target_.resolved) + "/." + nameOf(target_.resolved) + ".part-XXXXXX" + suffix;
    SignalsHeld held;
    if (!held.ok()) return error_ = cannot(path, EINTR);
    fd_ = ::mkostemps(name.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
    if (fd_ < 0) return error_ = cannot(path, errno);
    temporary_ = name;
    slot_ = holdTemporary(temporary_);
    const mode_t mode = target_.kind == OutputTarget::Kind::Regular ? target_.mode : (0666 & ~processUmask());
    if (slot_ < 0 || ::fchmod(fd_, mode) != 0) {
      const int e = slot_ < 0 ? EMFILE : errno;
      discard();
      return error_ = cannot(path, e);
    }
    inPlace_ = false;
  }
  buffer_.clear();
  buffer_.reserve(kBufferSize);
  return {};
}

void OutputFile::fail(const std::string& what, int error) {
  if (error_.empty()) error_ = what + ": " + std::strerror(error);
}

int writeFully(int fd, const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : ENOSPC;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

bool OutputFile::flush() {
  if (fd_ < 0) return false;
  if (error_.empty()) {
    if (const int error = writeFully(fd_, buffer_.data(), buffer_.size()); error != 0) {
      fail("cannot write " + path_, error);
    }
  }
  buffer_.clear();
  return error_.empty();
}

bool OutputFile::write(const void* data, std::size_t size) {
  if (fd_ < 0 || !error_.empty()) return false;
  const char* bytes = static_cast<const char*>(data);
  if (buffer_.size() + size > kBufferSize && !flush()) return false;
  if (size >= kBufferSize) {
    buffer_.assign(bytes, bytes + size);
    return flush();
  }
  buffer_.insert(buffer_.end(), bytes, bytes + size);
  return true;
}

bool OutputFile::print(const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (n < 0) return false;
  return write(line, std::min(static_cast<std::size_t>(n), sizeof line - 1));
}

bool OutputFile::writeAt(std::uint64_t offset, const void* data, std::size_t size) {
  if (fd_ < 0 || inPlace_ || !flush()) return false;
  const char* bytes = static_cast<const char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pwrite(fd_, bytes + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      fail("cannot write " + path_, n < 0 ? errno : ENOSPC);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::string OutputFile::commit() {
  if (fd_ < 0) return error_;
  flush();
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) fail("cannot write " + path_, errno);
  if (error_.empty() && !inPlace_) {
    // Only a regular file or nothing is ever renamed over; what appeared there since the check stays.
    struct stat st;
    if (::lstat(target_.resolved.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      error_ = "cannot write " + path_ + ": it is no longer a regular file";
    } else if (::rename(temporary_.c_str(), target_.resolved.c_str()) != 0) {
      fail("cannot write " + path_, errno);
    } else {
      temporary_.clear();
      releaseTemporary(slot_);
    }
  }
  const std::string result = error_;
  discard();
  error_ = result;
  return result;
}

void OutputFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
  releaseTemporary(slot_);
  buffer_.clear();
  inPlace_ = false;
}

std::string TemporaryFile::create(const std::string& base, const std::string& suffix) {
  remove();
  std::string resolved;
  if (!followLinks(base, resolved)) resolved = base;
  std::string name = folderOf(resolved) + "/." + nameOf(resolved) + ".part-XXXXXX" + suffix;
  SignalsHeld held;
  if (!held.ok()) return cannot(base, EINTR);
  const int fd = ::mkostemps(name.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
  if (fd < 0) return cannot(base, errno);
  ::close(fd);
  path_ = name;
  slot_ = holdTemporary(path_);
  if (slot_ < 0) {
    remove();
    return cannot(base, EMFILE);
  }
  return {};
}

void TemporaryFile::remove() {
  if (!path_.empty()) ::unlink(path_.c_str());
  path_.clear();
  releaseTemporary(slot_);
}

void wavHeader(std::uint8_t* h, std::uint32_t rate, std::uint32_t dataBytes) {
  auto put = [h](int at, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) h[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  std::memcpy(h, "RIFF", 4);
  put(4, dataBytes == 0xFFFFFFFFu ? dataBytes : 36 + dataBytes, 4);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  put(16, 16, 4);
  put(20, 1, 2);  // PCM
  put(22, 2, 2);  // stereo
  put(24, rate, 4);
  put(28, rate * 4, 4);
  put(32, 4, 2);
  put(34, 16, 2);
  std::memcpy(h + 36, "data", 4);
  put(40, dataBytes, 4);
}

void exitOnSignal(int signal) {
  // Only async-signal-safe calls from here on.
  closing.store(true);
  for (int waited = 0; creating.load() > 0 && waited < 1000; ++waited) {
    const timespec pause{0, 1'000'000};
    ::nanosleep(&pause, nullptr);
  }
  for (std::atomic<pid_t>& child : children) {
    const pid_t pid = child.exchange(0);
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  }
  for (TemporarySlot& slot : temporaries) {
    if (slot.state.load() == 2) ::unlink(slot.path);
  }
  ::_exit(128 + signal);
}

namespace {
void onSignal(int signal) { exitOnSignal(signal); }
}  // namespace

void installSignalCleanup() {
  processUmask();
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGINT);
  sigaddset(&action.sa_mask, SIGTERM);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);  // a file-size limit shows as a failed write (EFBIG), like a full disk
}

void watchChild(pid_t pid) {
  if (pid <= 0) return;
  for (std::atomic<pid_t>& child : children) {
    pid_t expected = 0;
    if (child.compare_exchange_strong(expected, pid)) return;
  }
}

void forgetChild(pid_t pid) {
  if (pid <= 0) return;
  for (std::atomic<pid_t>& child : children) {
    pid_t expected = pid;
    child.compare_exchange_strong(expected, 0);
  }
}

namespace {
int standardOutputErrno = 0;
}  // namespace

void writeStandardOutput(const char* data, std::size_t size) {
  if (standardOutputErrno != 0) return;
  const bool ok = std::fwrite(data, 1, size, stdout) == size && std::fflush(stdout) == 0;
  if (!ok) {
    if (errno == EPIPE) exitOnSignal(SIGPIPE);
    standardOutputErrno = errno != 0 ? errno : EIO;
  }
}

std::string standardOutputError() {
  if (standardOutputErrno == 0 && std::fflush(stdout) != 0) {
    if (errno == EPIPE) exitOnSignal(SIGPIPE);
    standardOutputErrno = errno != 0 ? errno : EIO;
  }
  if (standardOutputErrno == 0) return {};
  return std::string("cannot write standard output: ") + std::strerror(standardOutputErrno);
}

}  // namespace retrace
