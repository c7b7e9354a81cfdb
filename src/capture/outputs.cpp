/*
 * Turns frames and sound into finished files: indexed PNGs encoded by a pool of threads, a WAV, a
 * tab-separated frame table, and a video made by ffmpeg child processes. PNG, WAV and table bytes
 * go through OutputFile, whose first failure sticks, so some writes go unchecked here and the
 * closing call reports them. FrameWriter shares one locked queue between its caller and its
 * workers and commits each picture itself. The WAV and video writers stop at a closed file that
 * still has to be committed. For video, two encoders are fed through pipes into temporary files,
 * and a last ffmpeg run copies both streams into the output's temporary.
 */
#include "capture/outputs.h"

#ifndef RETRACE_NO_PNG  // the WebAssembly builds write no pictures
#include <png.h>
#include <zlib.h>
#endif
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/mman.h>
#endif

#include <bit>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "pc/machine.h"

extern char** environ;

namespace retrace {

namespace {

// Low byte first on every host: 0x1234 is stored as 34 12.
void put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

// Starts a program with its standard input and error where given (-1: ours).
pid_t spawn(const std::vector<std::string>& args, int stdinFd, int stderrFd = -1) {
  // The pointers refer to the strings in args, so args must stay unchanged until posix_spawn
  // returns.
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The pipe ends are close-on-exec; the copy dup2 makes on descriptor 0 is not, so the child
  // keeps its input and nothing else of the pipe.
  if (stdinFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdinFd, 0);
  if (stderrFd >= 0) posix_spawn_file_actions_adddup2(&actions, stderrFd, 2);
  // The child gets the usual signal dispositions back (we ignore SIGPIPE ourselves).
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  // With the default action restored, a child that passes the file size limit dies of SIGXFSZ,
  // which causeIn() recognises from the wait status.
  sigaddset(&defaults, SIGXFSZ);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  // PATH is not searched: argv[0] must already be a path, such as findProgram() returns. The error
  // is the return value, not errno.
  const int error = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return -1;
  // From here a signal to us also stops the child, until waitStatus() forgets it.
  watchChild(pid);
  return pid;
}

// The raw wait status, or -1.
int waitStatus(pid_t pid) {
  int status = 0;
  int result;
  while ((result = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  // Once reaped, the pid may be given to an unrelated process, so it must not stay on the list of
  // children to stop.
  forgetChild(pid);
  return result < 0 ? -1 : status;
}

bool exitedWell(int status) { return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0; }

#ifndef RETRACE_NO_PNG
// libpng hands over each piece of output here; the vector is the pointer given to
// png_set_write_fn.
void appendToVector(png_structp png, png_bytep data, png_size_t size) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + size);
}

// The bytes are already in the vector. A null callback instead would let libpng use its default
// flush, which takes the pointer for a FILE.
void noFlush(png_structp) {}
#endif

}  // namespace

#ifdef RETRACE_NO_PNG
// An empty result means failure, so FrameWriter reports each picture as one it cannot encode.
std::vector<std::uint8_t> encodeIndexedPng(const std::uint8_t*, const std::uint8_t*, unsigned, unsigned) { return {}; }
#else
// Takes width * height colour indices and a 768-byte palette of 256 red, green, blue triples, each
// widened by expand6. Returns the whole file in memory, or an empty vector on failure.
std::vector<std::uint8_t> encodeIndexedPng(const std::uint8_t* pixels, const std::uint8_t* dac, unsigned width,
                                           unsigned height) {
  std::vector<std::uint8_t> out;
  out.reserve(32 * 1024);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // An error inside libpng jumps back to this setjmp, which then returns nonzero, so later
  // failures also end in the cleanup below. The jump buffer lives in png, hence the null tests
  // first.
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, appendToVector, noFlush);
  // Flat areas and long runs: run-length deflate without filters is fast and small here.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_set_compression_level(png, 1);
  png_set_compression_strategy(png, Z_RLE);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // All 256 entries are written, so no pixel value can point past the palette.
  png_color palette[256];
  for (int i = 0; i < 256; ++i) {
    palette[i].red = pc::expand6(dac[i * 3]);
    palette[i].green = pc::expand6(dac[i * 3 + 1]);
    palette[i].blue = pc::expand6(dac[i * 3 + 2]);
  }
  png_set_PLTE(png, info, palette, 256);
  png_write_info(png, info);
  // Rows are packed without padding: at width 320, row 2 starts at byte 640.
  for (unsigned y = 0; y < height; ++y) png_write_row(png, const_cast<std::uint8_t*>(pixels + y * width));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}
#endif

// Frame 42 becomes frame-000042.png. Names sort in frame order up to 999999; beyond that they grow
// longer. The longest possible number has 20 digits, which makes 31 bytes with the ending zero, so
// the buffer holds it.
std::string frameFileName(std::uint64_t frame) {
  char name[32];
  std::snprintf(name, sizeof name, "frame-%06llu.png", static_cast<unsigned long long>(frame));
  return name;
}

// Accepts any number of digits from one up: "frame-.png" is exactly 10 characters and is refused.
// The first non-digit after the prefix must be the dot of ".png", so "frame-12a.png" fails, as its
// "a" comes at 8 and the dot at 9.
bool isFramesFileName(const std::string& name) {
  if (name == "frames.tsv") return true;
  if (name.size() <= 10 || name.rfind("frame-", 0) != 0 || name.compare(name.size() - 4, 4, ".png") != 0) return false;
  return name.find_first_not_of("0123456789", 6) == name.size() - 4;
}

// Drops the frames still waiting, unlike finish(), but lets each worker end the one it holds. The
// threads use this object, so they must be joined before its members go. After finish() there are
// none left to join.
FrameWriter::~FrameWriter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  changed_.notify_all();
  for (std::thread& t : workers_) t.join();
}

void FrameWriter::start(const std::string& folder, unsigned threads) {
  folder_ = folder;
  // hardware_concurrency() may return 0 when the count is unknown; at least one worker must exist
  // or write() would block on a full queue.
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  // Bounds the memory: with 8 threads at most 16 frames wait, and write() blocks until one is
  // taken. Set before the threads start, as is the folder, which they read without the lock.
  capacity_ = threads * 2;
  for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
}

std::string FrameWriter::framePath(std::uint64_t frame) const { return folder_ + "/" + frameFileName(frame); }

// Copies the frame, so the caller may reuse its buffers at once. False means that an earlier frame
// failed; finish() gives the cause.
bool FrameWriter::write(std::uint64_t frame, const std::uint8_t* pixels, const std::uint8_t* dac) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return queue_.size() < capacity_ || !error_.empty(); });
  if (!error_.empty()) return false;
  IndexedFrame picture;
  // Reuses buffers that workers have handed back, so a steady run need not allocate 64768 bytes
  // for each frame.
  if (!spare_.empty()) {
    picture = std::move(spare_.back());
    spare_.pop_back();
  }
  picture.pixels.assign(pixels, pixels + 64000);
  picture.dac.assign(dac, dac + 768);
  queue_.push_back({frame, std::move(picture)});
  lock.unlock();
  changed_.notify_all();
  return true;
}

// Each worker takes the oldest job, encodes and writes it, then returns its buffers. With several
// workers, files may be completed out of frame order.
void FrameWriter::work() {
  OutputFile file;
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return !queue_.empty() || stopping_; });
      // Stopping alone does not end a worker: jobs still queued are done first, which is how
      // finish() gets every frame written.
      if (queue_.empty()) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    // Blocked writers and idle workers wait on the same condition, so all are woken; waking one
    // might reach a worker and leave write() asleep.
    changed_.notify_all();
    const std::string path = framePath(job.frame);
    Result result;
    // Done without the lock, so the pictures are encoded in parallel. The 320 by 200 size matches
    // the 64000 bytes write() copied.
    const std::vector<std::uint8_t> png = encodeIndexedPng(job.picture.pixels.data(), job.picture.dac.data(), 320, 200);
    if (png.empty()) {
      result = Result::failure("cannot encode " + path);
    } else {
      result = file.open(path);
      if (result) {
        // The return value can be ignored: a failed write sticks and commit() reports it.
        file.write(png.data(), png.size());
        result = file.commit();
      }
    }
    std::lock_guard lock(mutex_);
    spare_.push_back(std::move(job.picture));
    if (!result) {
      // The first failure is the one kept. The waiting frames are dropped, and a blocked write()
      // is woken to return false.
      if (error_.empty()) error_ = result.message();
      queue_.clear();
      changed_.notify_all();
    }
  }
}

// Lets the workers empty the queue, then joins them, after which error_ can be read without the
// lock. A frame written later would find no worker.
Result FrameWriter::finish() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  for (std::thread& t : workers_) t.join();
  workers_.clear();
  return error_.empty() ? Result{} : Result::failure(error_);
}

// The length is not known yet, so a regular file gets a header with 0 that finish() rewrites. A
// FIFO or device cannot be rewritten, so it gets the unknown-length value at once.
Result WavWriter::open(const std::string& path, std::uint32_t rate) {
  rate_ = rate;
  frames_ = 0;
  if (Result r = file_.open(path); !r) return r;
  std::uint8_t header[44];
  wavHeader(header, rate_, file_.inPlace() ? 0xFFFFFFFFu : 0);
  file_.write(header, sizeof header);
  return {};
}

// A frame here is one left and right pair, 4 bytes; the running count becomes the length in the
// header.
bool WavWriter::write(const std::int16_t* stereo, std::size_t frames) {
  if (!file_.isOpen()) return false;
  frames_ += frames;
  if constexpr (std::endian::native == std::endian::little)
    return file_.write(stereo, frames * 4);  // already WAV order
  // On a big-endian host each of the two samples per frame is stored again low byte first.
  bytes_.resize(frames * 4);
  for (std::size_t i = 0; i < frames * 2; ++i) put16(&bytes_[i * 2], static_cast<std::uint16_t>(stereo[i]));
  return file_.write(bytes_.data(), bytes_.size());
}

// Puts the real length into the header: 44100 frames give 176400 bytes. The file is closed but not
// yet in place, so the caller still has to commit it.
Result WavWriter::finish() {
  if (!file_.inPlace() && !file_.failed()) {
    std::uint8_t header[44];
    wavHeader(header, rate_, static_cast<std::uint32_t>(frames_ * 4));
    file_.writeAt(0, header, sizeof header);
  }
  return file_.close();
}

// Folds in one byte at a time, xor and then multiply, wrapping at 64 bits, so the order of bytes
// matters. The palette is included, so a change of colours alone also alters the input.
std::uint64_t frameHash(const std::uint8_t* pixels, const std::uint8_t* dac) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  const auto mix = [&h](const std::uint8_t* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) h = (h ^ bytes[i]) * 0x100000001b3ull;
  };
  mix(pixels, 64000);
  mix(dac, 768);
  return h;
}

// The column names must stay in step with the format in write().
Result FrameTable::open(const std::string& path) {
  if (Result r = file_.open(path); !r) return r;
  file_.print("frame\tseconds\tticks\tsceneStep\tbeat\thash\n");
  return {};
}

bool FrameTable::write(const Row& row) {
  if (!file_.isOpen()) return false;
  // The hash is padded to 16 hex digits, so that column has a fixed width.
  return file_.print("%llu\t%.6f\t%u\t%u\t%u\t%016llx\n", static_cast<unsigned long long>(row.frame), row.seconds,
                     row.ticks, row.sceneStep, row.beat, static_cast<unsigned long long>(row.hash));
}

// Returns the first executable match in PATH order, or an empty string. Empty entries are skipped
// rather than read as the current folder: "/usr/bin::/bin" tries /usr/bin and then /bin.
std::string findProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string dir = dirs.substr(start, end - start);
    if (!dir.empty()) {
      const std::string candidate = dir + "/" + name;
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    start = end + 1;
  }
  return {};
}

// Gives the exit code, or -1 when the program could not be started or was ended by a signal. The
// child shares our input and error output.
int runProgramAndWait(const std::vector<std::string>& argv) {
  const pid_t pid = spawn(argv, -1);
  if (pid < 0) return -1;
  const int status = waitStatus(pid);
  return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

// -y is needed because the temporaries already exist when ffmpeg opens them; -nostdin keeps it
// from reading the console as commands.
const std::vector<std::string> kQuiet = {"-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
constexpr const char* kPicturesSuffix = ".video.mkv";
constexpr const char* kSoundSuffix = ".sound.m4a";

std::vector<std::string> ffmpegCommand(const std::string& ffmpeg, std::initializer_list<std::string> args) {
  std::vector<std::string> command = {ffmpeg};
  command.insert(command.end(), kQuiet.begin(), kQuiet.end());
  command.insert(command.end(), args);
  return command;
}

// A file in memory for a child's messages (none where there is no such thing).
int makeLog() {
#if defined(__linux__) && !defined(__EMSCRIPTEN__)
  // Close-on-exec keeps the log out of other children; the one it belongs to gets it as standard
  // error. If this fails, the -1 leaves the child on our standard error.
  return ::memfd_create("ffmpeg-messages", MFD_CLOEXEC);
#else
  return -1;
#endif
}

std::string readLog(int log) {
  std::string text;
  if (log < 0) return text;
  char chunk[4096];
  off_t at = 0;
  for (;;) {
    // The child shares this descriptor's file position and has moved it to the end, so reading
    // goes by explicit offset from 0.
    const ssize_t n = ::pread(log, chunk, sizeof chunk, at);
    if (n < 0 && errno == EINTR) continue;
    // Stops soon after 1 MiB, so a flood of messages cannot fill the memory.
    if (n <= 0 || text.size() > (1u << 20)) break;
    text.append(chunk, static_cast<std::size_t>(n));
    at += n;
  }
  return text;
}

// The cause a failed ffmpeg names, among those that are the file's and not
// ffmpeg's (a full disk, a size limit, a file system that refuses), or empty.
std::string causeIn(const std::string& log, int status) {
  // A child killed for the size limit has no chance to print the cause, so the signal itself names
  // it.
  if (status >= 0 && WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) return std::strerror(EFBIG);
  for (int e : {ENOSPC, EFBIG, EDQUOT, EROFS, EIO, EACCES, EPERM}) {
    const char* text = std::strerror(e);
    if (log.find(text) != std::string::npos) return text;
  }
  return {};
}

}  // namespace

// The result includes the dot: "out/show.mp4" gives ".mp4". "a.b/show" gives nothing, since its
// dot belongs to the folder, and neither does "show.".
std::string videoExtension(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot + 1 == path.size()) return {};
  if (dot == 0 || path[dot - 1] == '/') return {};  // a hidden name such as ".mp4" has no extension
  return path.substr(dot);
}

// The longest ending among the three temporaries made beside the path. Both fixed suffixes have 10
// characters, so ".mp4" gives 10.
std::size_t videoTemporarySuffixLength(const std::string& path) {
  return std::max({videoExtension(path).size(), std::strlen(kPicturesSuffix), std::strlen(kSoundSuffix)});
}

VideoWriter::~VideoWriter() { discard(); }

void VideoWriter::stopAll() {
  for (Child* c : {&pictureEncoder_, &soundEncoder_}) {
    if (c->input >= 0) close(c->input);
    c->input = -1;
    // The test matters: kill() with a pid of -1 would signal every process we may signal. The wait
    // after it reaps the child.
    if (c->pid > 0) {
      kill(c->pid, SIGKILL);
      waitStatus(c->pid);
    }
    c->pid = -1;
    if (c->log >= 0) close(c->log);
    c->log = -1;
  }
}

// The encoders are stopped first, so none is still writing when its file is removed. Resetting
// each field in stopAll() lets this run more than once.
void VideoWriter::discard() {
  stopAll();
  pictures_.remove();
  sound_.remove();
  output_.discard();
}

Result VideoWriter::start(std::initializer_list<std::string> arguments, bool piped, Child& child) {
  int fds[2] = {-1, -1};
  // Without O_CLOEXEC a second encoder would inherit the first one's write end, and closing ours
  // would never give the first its end of input.
  if (piped && ::pipe2(fds, O_CLOEXEC) != 0) {
    return Result::failure(std::string("cannot start ffmpeg: ") + std::strerror(errno));
  }
  child.log = verbose_ ? -1 : makeLog();
  child.pid = spawn(ffmpegCommand(ffmpeg_, arguments), fds[0], child.log);
  // The child must hold the only read end: then a write after its death fails instead of blocking
  // on a full pipe.
  if (fds[0] >= 0) close(fds[0]);
  if (child.pid < 0) {
    if (fds[1] >= 0) close(fds[1]);
    return Result::failure("cannot start " + ffmpeg_);
  }
  child.input = fds[1];
  return {};
}

// Of two outcomes, the failure that names a cause, else the first failure.
Result VideoWriter::worse(Result a, Result b) const {
  const std::string named = "cannot write " + path_ + ": ";
  for (Result* r : {&a, &b}) {
    if (!*r && r->message().rfind(named, 0) == 0) return *r;
  }
  return !a ? a : b;
}

// Ends one child and judges it: input closed, process reaped, and then the log read, which is
// complete by that time. A child that was never started counts as failed.
Result VideoWriter::wait(Child& child, const std::string& what) {
  if (child.input >= 0) close(child.input);  // the end of its input: it finishes its file
  child.input = -1;
  const int status = child.pid > 0 ? waitStatus(child.pid) : -1;
  child.pid = -1;
  const std::string log = readLog(child.log);
  if (child.log >= 0) close(child.log);
  child.log = -1;
  if (exitedWell(status)) return {};
  if (const std::string cause = causeIn(log, status); !cause.empty()) {
    return Result::failure("cannot write " + path_ + ": " + cause);
  }
  return Result::failure(what + (verbose_ ? "" : " (--verbose shows ffmpeg's messages)"));
}

// For a run that reads files instead of a pipe; blocks until it ends.
Result VideoWriter::run(std::initializer_list<std::string> arguments, const std::string& what) {
  Child child;
  if (Result r = start(arguments, false, child); !r) return r;
  return wait(child, what);
}

// If the second start fails, the first encoder is still running and is left for discard() to stop.
Result VideoWriter::startEncoders() {
  // The sound is encoded by an ffmpeg of its own while the show runs, so that
  // putting the two streams together at the end is a copy. An MP4 file keeps
  // the encoder's priming delay, so the copy still starts the sound on time.
  if (Result r = start({"-f", "s16le", "-ar", "44100", "-ac", "2", "-i", "-", "-c:a", "aac", "-b:a", "192k", "-f",
                        "mp4", sound_.path()},
                       true, soundEncoder_);
      !r) {
    return r;
  }
  // Mode 13h at 70.086 frames a second: each packet is a frame of colour
  // indices followed by its palette; ffmpeg enlarges it four times, pixel for
  // pixel. The encoder's settings hold the time and the memory down: eight
  // threads (each holds frames of 1280x800 in flight), no B-frames (fewer
  // frames held), and the superfast search, which costs a larger file.
  // clang-format off
  return start({"-f", "rawvideo", "-pixel_format", "pal8", "-video_size", "320x200", "-framerate", "25175000/359200",
                "-i", "-", "-sws_flags", "neighbor", "-vf", "scale=1280:800", "-c:v", "libx264", "-preset",
                "superfast", "-crf", "16", "-bf", "0", "-threads", "8", "-pix_fmt", "yuv420p", "-f", "matroska",
                pictures_.path()},
               true, pictureEncoder_);
  // clang-format on
}

// On success both encoders are running and wait for the first real frame. The name and ffmpeg are
// checked before a temporary is made.
Result VideoWriter::open(const std::string& path, bool verbose) {
  path_ = path;
  verbose_ = verbose;
  const std::string extension = videoExtension(path);
  if (extension.empty()) {
    return Result::failure("cannot write " + path +
                           ": the video's container comes from its extension (.mp4, .mkv, ...), and it has none");
  }
  ffmpeg_ = findProgram("ffmpeg");
  if (ffmpeg_.empty())
    return Result::failure("--video needs ffmpeg, which is not installed (sudo apt-get install ffmpeg)");
  // The temporary keeps the extension because ffmpeg chooses the container by it. FIFOs and
  // devices are refused.
  if (Result r = output_.open(path, extension, true); !r) return r;
  if (Result r = pictures_.create(path, kPicturesSuffix); !r) return r;
  if (Result r = sound_.create(path, kSoundSuffix); !r) return r;
  // 64000 colour indices, then 256 palette words of 4 bytes.
  packet_.assign(64000 + 1024, 0);

  // A trial through the whole chain: a few black frames and a little silence
  // encoded and put together into the real temporary, so that a container
  // that cannot take the streams (or their copy) is refused before the show.
  const Result refused = Result::failure("cannot write " + path +
                                         ": ffmpeg cannot write an H.264 and AAC video in a '" + extension + "' file");
  Result trial = startEncoders();
  const std::vector<std::int16_t> silence(2 * 2048, 0);
  // Index 0 everywhere and a zero palette behind it, laid out so that one buffer serves as both
  // arguments of writeFrame().
  const std::vector<std::uint8_t> black(64000 + 768, 0);
  bool fed = trial.ok();
  for (int i = 0; fed && i < 3; ++i) {
    fed = writeFrame(black.data(), black.data() + 64000) && writeSound(silence.data(), silence.size() / 2);
  }
  if (trial) {
    // An encoder that took no input says why; a cause it names comes first.
    Result sound = wait(soundEncoder_, refused.message());
    // Both encoders are waited for even if feeding them failed, since their messages may name the
    // cause. Input cut short is a refusal even when both exit well.
    trial = worse(worse(sound, wait(pictureEncoder_, refused.message())), fed ? Result{} : refused);
  }
  if (trial)
    trial = run({"-i", pictures_.path(), "-i", sound_.path(), "-map", "0:v", "-map", "1:a", "-c", "copy",
                 output_.writingPath()},
                refused.message());
  if (!trial) {
    discard();
    return trial;
  }
  failed_ = false;
  // The second pair writes over the trial's temporaries from the start, so no trial frame remains
  // in the video.
  return startEncoders();
}

bool VideoWriter::writeFrame(const std::uint8_t* pixels, const std::uint8_t* dac) {
  if (pictureEncoder_.input < 0 || failed_) return false;
  std::memcpy(packet_.data(), pixels, 64000);
  // The palette as ffmpeg keeps it: 256 native-endian 0xAARRGGBB words.
  for (int i = 0; i < 256; ++i) {
    const std::uint32_t argb = 0xFF000000u | std::uint32_t{pc::expand6(dac[i * 3])} << 16 |
                               std::uint32_t{pc::expand6(dac[i * 3 + 1])} << 8 | pc::expand6(dac[i * 3 + 2]);
    // Copied by bytes, as the packet promises no alignment for words. Colour 1 goes to offset
    // 64004.
    std::memcpy(&packet_[64000 + i * 4], &argb, 4);
  }
  // Relies on SIGPIPE being ignored; otherwise a write to a dead encoder would end the process.
  // The flag also stops writeSound().
  if (writeFully(pictureEncoder_.input, packet_.data(), packet_.size()) != 0) failed_ = true;  // a dead encoder
  return !failed_;
}

bool VideoWriter::writeSound(const std::int16_t* stereo, std::size_t frames) {
  if (soundEncoder_.input < 0 || failed_) return false;
  // The samples as they are in memory: little-endian, as the encoder is told.
  if (writeFully(soundEncoder_.input, stereo, frames * 4) != 0) failed_ = true;
  return !failed_;
}

// For use after a write returned false: ends both encoders, looks for a named cause and drops all
// files. The generic failure is folded in, so the result is a failure even if both exit well.
Result VideoWriter::failure() {
  const std::string what = "ffmpeg could not encode " + path_;
  Result sound = wait(soundEncoder_, what);
  Result result = worse(worse(sound, wait(pictureEncoder_, what)), Result::failure(what));
  discard();
  return result;
}

// Waits for both encoders before joining, since their files are complete only once they have
// ended. Success leaves a closed output for the caller to commit; a failure drops it.
Result VideoWriter::finish() {
  const std::string what = "ffmpeg could not encode " + path_;
  Result sound = wait(soundEncoder_, what);
  Result result = worse(sound, wait(pictureEncoder_, what));
  // A failed write means lost input, so it counts even when both encoders ended normally.
  if (failed_) result = worse(result, Result::failure(what));
  if (result) {
    result = run({"-i", pictures_.path(), "-i", sound_.path(), "-map", "0:v", "-map", "1:a", "-c", "copy",
                  output_.writingPath()},
                 "ffmpeg could not write " + path_);
  }
  pictures_.remove();
  sound_.remove();
  if (result) result = output_.close();
  if (!result) discard();
  return result;
}

}  // namespace retrace
