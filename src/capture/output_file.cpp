#include "capture/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>

#ifndef O_PATH
#define O_PATH O_RDONLY
#endif

namespace retrace {

namespace {

constexpr std::size_t kBufferSize = 64 * 1024;
constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr const char* kPartMark = ".part-";
constexpr std::size_t kRandomLength = 6;

// What the signal handler must undo. The process has one set of signal
// handlers, so this list is the process's too: fixed slots that the handler
// can walk without taking a lock or allocating. A slot names a temporary
// inside a folder handle, or a made folder by its full name.
struct CleanupSlot {
  std::atomic<int> state{0};  // 0 free, 1 being filled, 2 holds a name to remove
  int folder = AT_FDCWD;
  int flags = 0;  // AT_REMOVEDIR for a made folder
  char name[PATH_MAX];
};
CleanupSlot cleanups[512];  // a frame writer per core holds one each
std::atomic<pid_t> children[8];
// A temporary being made and not yet listed (counted), and the cleanup
// having begun: the cleanup waits for the first to reach zero, and once it
// has begun no new temporary is made, so none escapes the sweep.
std::atomic<int> creating{0};
std::atomic<bool> closing{false};

int holdForCleanup(int folder, int flags, const std::string& name) {
  if (name.size() >= PATH_MAX) return -1;
  for (int i = 0; i < static_cast<int>(std::size(cleanups)); ++i) {
    int expected = 0;
    if (cleanups[i].state.compare_exchange_strong(expected, 1)) {
      cleanups[i].folder = folder;
      cleanups[i].flags = flags;
      std::memcpy(cleanups[i].name, name.c_str(), name.size() + 1);
      cleanups[i].state.store(2);
      return i;
    }
  }
  return -1;
}

void release(int& slot) {
  if (slot >= 0) cleanups[slot].state.store(0);
  slot = -1;
}

void closeFolder(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Signals held off while a temporary is made and entered in the list, so
// that no signal can fall between the two. Another thread's cleanup waits
// for it (see creating); after the cleanup has begun, ok() is false.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kCleanupSignals) sigaddset(&set, s);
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

Result cannot(const std::string& path, int error) {
  return Result::failure("cannot write " + path + ": " + std::strerror(error));
}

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

std::size_t temporaryNameLength(const std::string& name, std::size_t suffixLength) {
  return 1 + name.size() + std::strlen(kPartMark) + kRandomLength + suffixLength;
}

// Makes ".NAME.part-XXXXXX SUFFIX" exclusively inside folder; the file
// descriptor, or -1 with errno set. The names differ between processes and
// between calls; a clash with a name already there is tried again.
int makeTemporary(int folder, const std::string& name, const std::string& suffix, std::string& made) {
  static std::atomic<std::uint64_t> counter{0};
  constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::uint64_t x = static_cast<std::uint64_t>(::getpid()) << 40 ^ counter.fetch_add(1) ^
                      static_cast<std::uint64_t>(now.tv_nsec) * 0x9E3779B97F4A7C15ull ^
                      static_cast<std::uint64_t>(now.tv_sec) << 20;
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    x ^= x >> 31;
    std::string random(kRandomLength, 'X');
    for (char& c : random) {
      c = kDigits[x % 62];
      x /= 62;
    }
    made = "." + name + kPartMark + random + suffix;
    const int fd = ::openat(folder, made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// A made temporary: its folder handle, its name and its cleanup slot, all or none.
Result holdTemporary(const std::string& shown, const std::string& folderPath, const std::string& name,
                     const std::string& suffix, int& folder, std::string& temporary, int& fd, int& slot) {
  folder = ::open(folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return cannot(shown, errno);
  SignalsHeld held;
  if (!held.ok()) {
    closeFolder(folder);
    return cannot(shown, EINTR);
  }
  fd = makeTemporary(folder, name, suffix, temporary);
  if (fd < 0) {
    const int e = errno;
    closeFolder(folder);
    return cannot(shown, e);
  }
  slot = holdForCleanup(folder, 0, temporary);
  if (slot < 0) {
    ::close(fd);
    fd = -1;
    ::unlinkat(folder, temporary.c_str(), 0);
    temporary.clear();
    closeFolder(folder);
    return cannot(shown, EMFILE);
  }
  return {};
}

// The folder a regular file (or a new one) is made in, then renamed into place in.
Result checkFolder(const OutputTarget& target, std::size_t suffixLength) {
  const std::string& path = target.path;
  const std::string folder = folderOf(target.resolved);
  auto inFolder = [&](const std::string& why) {
    return Result::failure("cannot write " + path + ": folder " + folder + ": " + why);
  };
  struct stat dir;
  if (::stat(folder.c_str(), &dir) != 0) return inFolder(std::strerror(errno));
  if (!S_ISDIR(dir.st_mode)) return Result::failure("cannot write " + path + ": " + folder + " is not a folder");
  if (::access(folder.c_str(), W_OK | X_OK) != 0) return inFolder(std::strerror(errno));
  const uid_t me = ::geteuid();
  if (target.kind == OutputTarget::Kind::Regular && (dir.st_mode & S_ISVTX) && me != 0 && target.owner != me &&
      dir.st_uid != me) {
    return inFolder("it is a sticky folder, and only the file's owner may replace it");
  }
  const long nameMax = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  const std::size_t limit = nameMax > 0 ? static_cast<std::size_t>(nameMax) : NAME_MAX;
  if (temporaryNameLength(nameOf(target.resolved), suffixLength) > limit) {
    return Result::failure("cannot write " + path + ": the name is too long for a temporary name beside it (" +
                           std::to_string(limit) + " characters at most in " + folder + ")");
  }
  return {};
}

}  // namespace

bool isOpenOn(int fd, dev_t device, ino_t inode) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && !S_ISCHR(st.st_mode) && st.st_dev == device && st.st_ino == inode;
}

Result checkOutput(const std::string& path, OutputTarget& target, std::size_t suffixLength) {
  target = OutputTarget{};
  target.path = path;
  if (path.empty()) return Result::failure("an output needs a file name");
  if (path.back() == '/') return cannot(path, EISDIR);
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {  // through every link, /proc/self/fd's too
    target.device = st.st_dev;
    target.inode = st.st_ino;
    target.standardOutput = isOpenOn(1, st.st_dev, st.st_ino);
    target.standardError = isOpenOn(2, st.st_dev, st.st_ino);
    if (S_ISDIR(st.st_mode)) return cannot(path, EISDIR);
    if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
      target.kind = OutputTarget::Kind::Stream;
      target.resolved = path;  // opened by its own name: the kernel follows the links
      if (::access(path.c_str(), W_OK) != 0) return cannot(path, errno);
      return {};
    }
    if (!S_ISREG(st.st_mode)) {
      return Result::failure("cannot write " + path + ": it is not a regular file, a FIFO or a device");
    }
    target.kind = OutputTarget::Kind::Regular;
    target.mode = st.st_mode & 07777;
    target.owner = st.st_uid;
    target.group = st.st_gid;
    char real[PATH_MAX];
    if (!::realpath(path.c_str(), real)) return cannot(path, errno);
    target.resolved = real;
  } else if (errno != ENOENT) {
    return cannot(path, errno);
  } else if (!followLinks(path, target.resolved)) {  // a new file, perhaps where a dangling link points
    return cannot(path, ELOOP);
  }
  // A new or replaced regular file is made in the target's folder, then renamed.
  return checkFolder(target, suffixLength);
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

std::string OutputFile::writingPath() const {
  if (inPlace_ || temporary_.empty()) return target_.resolved;
  return folderOf(target_.resolved) + "/" + temporary_;
}

Result OutputFile::open(const std::string& path, const std::string& suffix, bool regularOnly) {
  discard();
  path_ = path;
  error_.clear();
  auto failed = [this](Result r) {
    error_ = r.message();
    return r;
  };
  if (Result r = checkOutput(path, target_, suffix.size()); !r) return failed(r);
  if (target_.kind == OutputTarget::Kind::Stream) {
    if (regularOnly) {
      return failed(
          Result::failure("cannot write " + path + ": this output must be a regular file, not a FIFO or device"));
    }
    fd_ = ::open(target_.resolved.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) return failed(cannot(path, errno));
    inPlace_ = true;
  } else {
    if (Result r = holdTemporary(path, folderOf(target_.resolved), nameOf(target_.resolved), suffix, folder_,
                                 temporary_, fd_, slot_);
        !r) {
      return failed(r);
    }
    const bool replacing = target_.kind == OutputTarget::Kind::Regular;
    // Root replacing another user's file gives the new one back to its owner
    // (before the mode: a change of owner clears set-id bits).
    if (replacing && ::geteuid() == 0 && (target_.owner != 0 || target_.group != 0)) {
      if (::fchown(fd_, target_.owner, target_.group) != 0) {
        const int e = errno;
        discard();
        return failed(cannot(path, e));
      }
    }
    if (::fchmod(fd_, replacing ? target_.mode : (0666 & ~processUmask())) != 0) {
      const int e = errno;
      discard();
      return failed(cannot(path, e));
    }
    inPlace_ = false;
  }
  buffer_.clear();
  buffer_.reserve(kBufferSize);
  return {};
}

void OutputFile::fail(int error) {
  // Standard output whose reader went away ends the run as it would for the console text.
  if (error == EPIPE && target_.standardOutput) exitOnSignal(SIGPIPE);
  if (error_.empty()) error_ = "cannot write " + path_ + ": " + std::strerror(error);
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
    if (const int error = writeFully(fd_, buffer_.data(), buffer_.size()); error != 0) fail(error);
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
      fail(n < 0 ? errno : ENOSPC);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

Result OutputFile::close() {
  if (fd_ >= 0) {
    flush();
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) fail(errno);
    closed_ = true;
  }
  if (!error_.empty()) {
    const std::string e = error_;
    discard();
    error_ = e;
    return Result::failure(e);
  }
  if (!closed_) return Result::failure("cannot write " + path_ + ": it was never opened");
  return {};
}

Result OutputFile::commit() {
  if (Result r = close(); !r) return r;
  if (!inPlace_) {
    // Only a regular file or nothing is ever renamed over; what appeared there since the check stays.
    const std::string name = nameOf(target_.resolved);
    struct stat st;
    if (::fstatat(folder_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)) {
      error_ = "cannot write " + path_ + ": it is no longer a regular file";
    } else if (::renameat(folder_, temporary_.c_str(), folder_, name.c_str()) != 0) {
      fail(errno);
    } else {
      temporary_.clear();
      release(slot_);
    }
  }
  const std::string result = error_;
  discard();
  error_ = result;
  return result.empty() ? Result{} : Result::failure(result);
}

void OutputFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) ::unlinkat(folder_, temporary_.c_str(), 0);
  temporary_.clear();
  release(slot_);  // before the handle closes: the cleanup must never meet a reused one
  closeFolder(folder_);
  buffer_.clear();
  inPlace_ = false;
  closed_ = false;
}

Result TemporaryFile::create(const std::string& base, const std::string& suffix) {
  remove();
  std::string resolved;
  if (!followLinks(base, resolved)) resolved = base;
  int fd = -1;
  if (Result r = holdTemporary(base, folderOf(resolved), nameOf(resolved), suffix, folder_, name_, fd, slot_); !r) {
    return r;
  }
  ::close(fd);
  path_ = folderOf(resolved) + "/" + name_;
  return {};
}

void TemporaryFile::remove() {
  if (!name_.empty()) ::unlinkat(folder_, name_.c_str(), 0);
  release(slot_);
  name_.clear();
  path_.clear();
  closeFolder(folder_);
}

Result MadeFolders::make(const std::string& path) {
  undo();
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(path, ec).lexically_normal();
  if (ec) return Result::failure("cannot make the folder " + path + ": " + ec.message());
  if (!p.has_filename()) p = p.parent_path();
  std::vector<std::string> missing;  // innermost first
  for (std::filesystem::path at = p;; at = at.parent_path()) {
    struct stat st;
    if (::stat(at.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode))
        return Result::failure("cannot make the folder " + path + ": " + at.string() + " is not a folder");
      break;
    }
    if (errno != ENOENT && errno != ENOTDIR)
      return Result::failure("cannot make the folder " + path + ": " + std::strerror(errno));
    missing.push_back(at.string());
    if (!at.has_parent_path() || at.parent_path() == at) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    SignalsHeld held;
    if (!held.ok()) return Result::failure("cannot make the folder " + path + ": " + std::strerror(EINTR));
    if (::mkdir(it->c_str(), 0777) != 0) {
      const int e = errno;
      struct stat st;
      if (e == EEXIST && ::stat(it->c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        continue;  // made by another run meanwhile
      return Result::failure("cannot make the folder " + path + ": " + std::strerror(e));
    }
    made_.push_back(*it);
    slots_.push_back(holdForCleanup(AT_FDCWD, AT_REMOVEDIR, *it));
  }
  return {};
}

void MadeFolders::undo() {
  for (int& slot : slots_) release(slot);
  for (auto it = made_.rbegin(); it != made_.rend(); ++it) ::rmdir(it->c_str());  // only while still empty
  made_.clear();
  slots_.clear();
}

void MadeFolders::keep() {
  for (int& slot : slots_) release(slot);
  made_.clear();
  slots_.clear();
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

bool openClosedStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number: this one, as the lower ones are open by now.
    const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened != fd) {
      if (opened >= 0) ::close(opened);
      return false;
    }
  }
  return true;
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
  for (CleanupSlot& slot : cleanups) {
    if (slot.state.load() == 2 && slot.flags == 0) ::unlinkat(slot.folder, slot.name, 0);
  }
  // Made folders, innermost first: each pass removes those emptied by the one before.
  for (bool removed = true; removed;) {
    removed = false;
    for (CleanupSlot& slot : cleanups) {
      if (slot.state.load() == 2 && slot.flags == AT_REMOVEDIR &&
          ::unlinkat(slot.folder, slot.name, AT_REMOVEDIR) == 0) {
        slot.state.store(0);
        removed = true;
      }
    }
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
  for (int s : kCleanupSignals) sigaddset(&action.sa_mask, s);
  for (int s : kCleanupSignals) {
    // A signal ignored from the start stays ignored: nohup's SIGHUP, or a
    // shell's background job's SIGINT and SIGQUIT.
    struct sigaction before {};
    if (sigaction(s, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    sigaction(s, &action, nullptr);
  }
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

void Console::keepOff(const OutputTarget& target) {
  outputTaken_ = outputTaken_ || target.standardOutput;
  errorTaken_ = errorTaken_ || target.standardError;
  fd_ = !outputTaken_ ? 1 : !errorTaken_ ? 2 : -1;
}

void Console::write(const char* data, std::size_t size) {
  if (error_ != 0 || fd_ < 0) return;
  if (const int e = writeFully(fd_, data, size); e != 0) {
    if (e == EPIPE) exitOnSignal(SIGPIPE);
    error_ = e;
  }
}

Result Console::finish() const {
  if (error_ == 0) return {};
  return Result::failure(std::string("cannot write standard ") + (fd_ == 2 ? "error: " : "output: ") +
                         std::strerror(error_));
}

}  // namespace retrace
