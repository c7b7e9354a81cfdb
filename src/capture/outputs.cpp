#include "capture/outputs.h"

#ifndef RETRACE_NO_PNG  // the WebAssembly builds write no pictures
#include <png.h>
#include <zlib.h>
#endif
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "pc/machine.h"

extern char** environ;

namespace retrace {

namespace {

void put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

pid_t spawn(const std::vector<std::string>& args, int stdinFd) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdinFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdinFd, 0);
  // The child gets the usual signal dispositions back (we ignore SIGPIPE ourselves).
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGXFSZ);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int error = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return -1;
  watchChild(pid);
  return pid;
}

int waitFor(pid_t pid) {
  int status = 0;
  int result;
  while ((result = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  forgetChild(pid);
  if (result < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

#ifndef RETRACE_NO_PNG
void appendToVector(png_structp png, png_bytep data, png_size_t size) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + size);
}

void noFlush(png_structp) {}
#endif

}  // namespace

#ifdef RETRACE_NO_PNG
std::vector<std::uint8_t> encodeIndexedPng(const std::uint8_t*, const std::uint8_t*, unsigned, unsigned) { return {}; }
#else
std::vector<std::uint8_t> encodeIndexedPng(const std::uint8_t* pixels, const std::uint8_t* dac, unsigned width,
                                           unsigned height) {
  std::vector<std::uint8_t> out;
  out.reserve(32 * 1024);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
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
  png_color palette[256];
  for (int i = 0; i < 256; ++i) {
    palette[i].red = pc::expand6(dac[i * 3]);
    palette[i].green = pc::expand6(dac[i * 3 + 1]);
    palette[i].blue = pc::expand6(dac[i * 3 + 2]);
  }
  png_set_PLTE(png, info, palette, 256);
  png_write_info(png, info);
  for (unsigned y = 0; y < height; ++y) png_write_row(png, const_cast<std::uint8_t*>(pixels + y * width));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}
#endif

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
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  capacity_ = threads * 2;
  for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
}

std::string FrameWriter::framePath(std::uint64_t frame) const {
  char name[32];
  std::snprintf(name, sizeof name, "/frame-%06llu.png", static_cast<unsigned long long>(frame));
  return folder_ + name;
}

bool FrameWriter::write(std::uint64_t frame, const std::uint8_t* pixels, const std::uint8_t* dac) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return queue_.size() < capacity_ || !error_.empty(); });
  if (!error_.empty()) return false;
  IndexedFrame picture;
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

void FrameWriter::work() {
  OutputFile file;
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return !queue_.empty() || stopping_; });
      if (queue_.empty()) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    changed_.notify_all();
    const std::string path = framePath(job.frame);
    std::string error;
    const std::vector<std::uint8_t> png = encodeIndexedPng(job.picture.pixels.data(), job.picture.dac.data(), 320, 200);
    if (png.empty()) {
      error = "cannot encode " + path;
    } else {
      error = file.open(path);
      if (error.empty()) {
        file.write(png.data(), png.size());
        error = file.commit();
      }
    }
    std::lock_guard lock(mutex_);
    spare_.push_back(std::move(job.picture));
    if (!error.empty()) {
      if (error_.empty()) error_ = error;
      queue_.clear();
      changed_.notify_all();
    }
  }
}

std::string FrameWriter::finish() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  for (std::thread& t : workers_) t.join();
  workers_.clear();
  return error_;
}

std::string WavWriter::open(const std::string& path, std::uint32_t rate) {
  rate_ = rate;
  frames_ = 0;
  if (std::string e = file_.open(path); !e.empty()) return e;
  std::uint8_t header[44];
  wavHeader(header, rate_, file_.inPlace() ? 0xFFFFFFFFu : 0);
  file_.write(header, sizeof header);
  return {};
}

bool WavWriter::write(const std::int16_t* stereo, std::size_t frames) {
  if (!file_.isOpen()) return false;
  frames_ += frames;
  if constexpr (std::endian::native == std::endian::little) return file_.write(stereo, frames * 4);  // already WAV order
  bytes_.resize(frames * 4);
  for (std::size_t i = 0; i < frames * 2; ++i) put16(&bytes_[i * 2], static_cast<std::uint16_t>(stereo[i]));
  return file_.write(bytes_.data(), bytes_.size());
}

std::string WavWriter::finish() {
  if (!file_.isOpen()) return file_.error();
  if (!file_.inPlace()) {
    std::uint8_t header[44];
    wavHeader(header, rate_, static_cast<std::uint32_t>(frames_ * 4));
    file_.writeAt(0, header, sizeof header);
  }
  return file_.commit();
}

std::uint64_t frameHash(const std::uint8_t* pixels, const std::uint8_t* dac) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  const auto mix = [&h](const std::uint8_t* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) h = (h ^ bytes[i]) * 0x100000001b3ull;
  };
  mix(pixels, 64000);
  mix(dac, 768);
  return h;
}

std::string FrameTable::open(const std::string& path) {
  if (std::string e = file_.open(path); !e.empty()) return e;
  file_.print("frame\tseconds\tticks\tsceneStep\tbeat\thash\n");
  return {};
}

bool FrameTable::write(const Row& row) {
  if (!file_.isOpen()) return false;
  return file_.print("%llu\t%.6f\t%u\t%u\t%u\t%016llx\n", static_cast<unsigned long long>(row.frame), row.seconds,
                     row.ticks, row.sceneStep, row.beat, static_cast<unsigned long long>(row.hash));
}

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

int runProgramAndWait(const std::vector<std::string>& argv) {
  const pid_t pid = spawn(argv, -1);
  return pid < 0 ? -1 : waitFor(pid);
}

namespace {

const std::vector<std::string> kQuiet = {"-nostdin", "-hide_banner", "-loglevel", "error", "-y"};

std::vector<std::string> ffmpegCommand(const std::string& ffmpeg, std::initializer_list<std::string> args) {
  std::vector<std::string> command = {ffmpeg};
  command.insert(command.end(), kQuiet.begin(), kQuiet.end());
  command.insert(command.end(), args);
  return command;
}

std::string extensionOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot + 1 == path.size()) return {};
  if (dot == 0 || path[dot - 1] == '/') return {};  // a hidden name such as ".mp4" has no extension
  return path.substr(dot);
}

}  // namespace

VideoWriter::~VideoWriter() { discard(); }

void VideoWriter::closePipes() {
  for (int* fd : {&pipe_, &soundPipe_}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

void VideoWriter::stopEncoders() {
  closePipes();
  for (pid_t* child : {&child_, &soundChild_}) {
    if (*child > 0) {
      kill(*child, SIGKILL);
      waitFor(*child);
    }
    *child = -1;
  }
}

void VideoWriter::discard() {
  stopEncoders();
  pictures_.remove();
  sound_.remove();
  output_.discard();
}

std::string VideoWriter::startEncoder(std::initializer_list<std::string> arguments, int& pipe, pid_t& child) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::string("cannot start ffmpeg: ") + std::strerror(errno);
  child = spawn(ffmpegCommand(ffmpeg_, arguments), fds[0]);
  close(fds[0]);
  if (child < 0) {
    close(fds[1]);
    return "cannot start " + ffmpeg_;
  }
  pipe = fds[1];
  return {};
}

std::string VideoWriter::open(const std::string& path) {
  path_ = path;
  const std::string extension = extensionOf(path);
  if (extension.empty()) {
    return "cannot write " + path + ": the video's container comes from its extension (.mp4, .mkv, ...), and it has none";
  }
  ffmpeg_ = findProgram("ffmpeg");
  if (ffmpeg_.empty()) return "--video needs ffmpeg, which is not installed (sudo apt-get install ffmpeg)";
  if (std::string e = output_.open(path, extension, true); !e.empty()) return e;
  // A second of test card through the whole chain into the real temporary:
  // proves the container takes this picture and sound before the show is run
  // (both streams named: unnamed, ffmpeg drops what the container cannot hold).
  const int trial = runProgramAndWait(ffmpegCommand(
      ffmpeg_, {"-f", "lavfi", "-i", "color=c=black:s=64x40:r=70", "-f", "lavfi", "-i", "anullsrc=r=44100:cl=stereo",
                "-map", "0:v", "-map", "1:a", "-frames:v", "1", "-t", "0.05", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac",
                output_.writingPath()}));
  if (trial != 0) {
    output_.discard();
    return "cannot write " + path + ": ffmpeg cannot write an H.264 and AAC video in a '" + extension + "' file";
  }
  if (std::string e = pictures_.create(path, ".video.mkv"); !e.empty()) return e;
  if (std::string e = sound_.create(path, ".sound.m4a"); !e.empty()) return e;

  // The sound is encoded by an ffmpeg of its own while the show runs, so that
  // putting the two streams together at the end is a copy. An MP4 file keeps
  // the encoder's priming delay, so the copy still starts the sound on time.
  if (std::string e = startEncoder({"-f", "s16le", "-ar", "44100", "-ac", "2", "-i", "-", "-c:a", "aac", "-b:a",
                                    "192k", "-f", "mp4", sound_.path()},
                                   soundPipe_, soundChild_);
      !e.empty()) {
    return e;
  }
  // Mode 13h at 70.086 frames a second: each packet is a frame of colour
  // indices followed by its palette; ffmpeg enlarges it four times, pixel for
  // pixel. The encoder's settings hold the time and the memory down: eight
  // threads (each holds frames of 1280x800 in flight), no B-frames (fewer
  // frames held), and the superfast search, which costs a larger file.
  if (std::string e = startEncoder({"-f", "rawvideo", "-pixel_format", "pal8", "-video_size", "320x200", "-framerate",
                                    "25175000/359200", "-i", "-", "-sws_flags", "neighbor", "-vf", "scale=1280:800",
                                    "-c:v", "libx264", "-preset", "superfast", "-crf", "16", "-bf", "0", "-threads",
                                    "8", "-pix_fmt", "yuv420p", "-f", "matroska", pictures_.path()},
                                   pipe_, child_);
      !e.empty()) {
    return e;
  }
  packet_.resize(64000 + 1024);
  return {};
}

bool VideoWriter::writeFrame(const std::uint8_t* pixels, const std::uint8_t* dac) {
  if (pipe_ < 0 || failed_) return false;
  std::memcpy(packet_.data(), pixels, 64000);
  // The palette as ffmpeg keeps it: 256 native-endian 0xAARRGGBB words.
  for (int i = 0; i < 256; ++i) {
    const std::uint32_t argb = 0xFF000000u | std::uint32_t{pc::expand6(dac[i * 3])} << 16 |
                               std::uint32_t{pc::expand6(dac[i * 3 + 1])} << 8 | pc::expand6(dac[i * 3 + 2]);
    std::memcpy(&packet_[64000 + i * 4], &argb, 4);
  }
  if (writeFully(pipe_, packet_.data(), packet_.size()) != 0) failed_ = true;  // a dead encoder
  return !failed_;
}

bool VideoWriter::writeSound(const std::int16_t* stereo, std::size_t frames) {
  if (soundPipe_ < 0 || failed_) return false;
  // The samples as they are in memory: little-endian, as the encoder is told.
  if (writeFully(soundPipe_, stereo, frames * 4) != 0) failed_ = true;
  return !failed_;
}

std::string VideoWriter::finish() {
  closePipes();  // the encoders finish their files at the end of their input
  int status = 0;
  for (pid_t* child : {&child_, &soundChild_}) {
    if (*child <= 0 || waitFor(*child) != 0) status = -1;
    *child = -1;
  }
  if (failed_ || status != 0) {
    discard();
    return "ffmpeg could not encode " + path_;
  }
  const int muxed = runProgramAndWait(ffmpegCommand(ffmpeg_, {"-i", pictures_.path(), "-i", sound_.path(), "-map",
                                                             "0:v", "-map", "1:a", "-c", "copy",
                                                             output_.writingPath()}));
  pictures_.remove();
  sound_.remove();
  if (muxed != 0) {
    output_.discard();
    return "ffmpeg could not write " + path_;
  }
  return output_.commit();
}

}  // namespace retrace
