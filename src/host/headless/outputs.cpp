/*
 * Writes the headless host's results: PNG pictures, a tab-separated frame table, WAV sound and
 * video encoded by ffmpeg. Output is built under a temporary name and renamed once complete, so
 * the final name does not show a half-written file. The streaming classes expect open, then
 * writes, then finish; destroying one earlier discards its temporary file. Errors travel as
 * strings, empty for success, and a write that fails midway is reported by finish. Video takes two
 * ffmpeg runs: one encodes raw frames from a pipe, the other copies that stream into the target
 * beside the sound.
 */
#include "host/headless/outputs.h"

#ifndef RETRACE_NO_PNG  // the WebAssembly builds write no pictures
#include <png.h>
#endif
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>

extern char** environ;

namespace retrace {

namespace {

// Shifts rather than a memory copy fix the order as little-endian on every host: 0x1234 is stored
// as 34 12.
void put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::uint8_t* p, std::uint32_t v) {
  put16(p, static_cast<std::uint16_t>(v));
  put16(p + 2, static_cast<std::uint16_t>(v >> 16));
}

// args[0] must be a path, since posix_spawn does not search PATH. The pointers borrow from args,
// which outlives the call. A pid returned here has to be reaped with waitFor.
int spawn(const std::vector<std::string>& args, int stdinFd) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicate on descriptor 0 lacks close-on-exec, so it survives into the child although the
  // pipe's own descriptors do not.
  if (stdinFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdinFd, 0);
  pid_t pid = -1;
  const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return error == 0 ? pid : -1;
}

int waitFor(int pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // A child killed by a signal has no exit code and counts as -1, the same as a failed wait.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

#ifdef RETRACE_NO_PNG
std::string writePng(const std::string& path, const std::uint8_t*, unsigned, unsigned) {
  return "cannot write " + path + ": this build writes no PNG files";
}
#else
std::string writePng(const std::string& path, const std::uint8_t* rgb, unsigned width, unsigned height) {
  const std::string part = path + ".part";
  std::FILE* file = std::fopen(part.c_str(), "wb");
  if (!file) return "cannot write " + path + ": " + std::strerror(errno);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // With no error handlers installed, libpng reports a failure in the calls below by jumping back
  // to this setjmp, which then returns nonzero and runs this cleanup.
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    std::remove(part.c_str());
    return "cannot encode " + path;
  }
  png_init_io(png, file);
  png_set_compression_level(png, 3);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (unsigned y = 0; y < height; ++y) png_write_row(png, const_cast<std::uint8_t*>(rgb + y * width * 3));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Buffered bytes may reach the disk only now, so a full disk can first show here; the rename has
  // to wait for this check.
  if (std::fclose(file) != 0) {
    std::remove(part.c_str());
    return "cannot write " + path;
  }
  if (std::rename(part.c_str(), path.c_str()) != 0) return "cannot write " + path + ": " + std::strerror(errno);
  return {};
}
#endif

WavWriter::~WavWriter() {
  if (file_) {
    std::fclose(file_);
    std::remove(partPath_.c_str());
  }
}

std::string WavWriter::open(const std::string& path, std::uint32_t rate) {
  path_ = path;
  partPath_ = path + ".part";
  rate_ = rate;
  file_ = std::fopen(partPath_.c_str(), "wb");
  if (!file_) return "cannot write " + path + ": " + std::strerror(errno);
  // Reserves the header's 44 bytes; the sizes are known only in finish, which seeks back and fills
  // them in.
  std::uint8_t header[44] = {};
  std::fwrite(header, 1, sizeof header, file_);
  return {};
}

// A frame is one left and right pair, 4 bytes. After a failed write further calls do nothing, and
// finish returns the error.
void WavWriter::write(const std::int16_t* stereo, std::size_t frames) {
  if (!file_ || failed_) return;
  std::vector<std::uint8_t> bytes(frames * 4);
  for (std::size_t i = 0; i < frames * 2; ++i) put16(&bytes[i * 2], static_cast<std::uint16_t>(stereo[i]));
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) failed_ = true;
  frames_ += frames;
}

std::string WavWriter::finish() {
  if (!file_) return {};
  std::uint8_t h[44];
  const std::uint32_t dataBytes = static_cast<std::uint32_t>(frames_ * 4);
  std::memcpy(h, "RIFF", 4);
  // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, plus the samples.
  put32(h + 4, 36 + dataBytes);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  put32(h + 16, 16);
  put16(h + 20, 1);  // PCM
  put16(h + 22, 2);  // stereo
  put32(h + 24, rate_);
  put32(h + 28, rate_ * 4);
  put16(h + 32, 4);
  put16(h + 34, 16);
  std::memcpy(h + 36, "data", 4);
  put32(h + 40, dataBytes);
  // A failed stream skips the header, but the file is still closed below so that the handle is
  // released.
  const bool ok = !failed_ && std::fseek(file_, 0, SEEK_SET) == 0 && std::fwrite(h, 1, 44, file_) == 44;
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  if (!ok || !closed || std::rename(partPath_.c_str(), path_.c_str()) != 0) {
    std::remove(partPath_.c_str());
    return "cannot write " + path_;
  }
  return {};
}

std::uint64_t frameHash(const std::uint8_t* pixels, const std::uint8_t* dac) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  // h carries on from the pixels into the palette, so both the order of the two calls and their
  // fixed lengths are part of the hash.
  const auto mix = [&h](const std::uint8_t* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) h = (h ^ bytes[i]) * 0x100000001b3ull;
  };
  mix(pixels, 64000);
  mix(dac, 768);
  return h;
}

FrameTable::~FrameTable() {
  if (file_) {
    std::fclose(file_);
    std::remove(partPath_.c_str());
  }
}

std::string FrameTable::open(const std::string& path) {
  path_ = path;
  partPath_ = path + ".part";
  file_ = std::fopen(partPath_.c_str(), "w");
  if (!file_) return "cannot write " + path + ": " + std::strerror(errno);
  std::fputs("frame\tseconds\tticks\tsceneStep\tbeat\thash\n", file_);
  return {};
}

void FrameTable::write(const Row& row) {
  if (!file_) return;
  std::fprintf(file_, "%llu\t%.6f\t%u\t%u\t%u\t%016llx\n", static_cast<unsigned long long>(row.frame), row.seconds,
               row.ticks, row.sceneStep, row.beat, static_cast<unsigned long long>(row.hash));
}

std::string FrameTable::finish() {
  if (!file_) return {};
  // The stream's error flag stays set once raised, so this one test covers the rows that write
  // printed without checking.
  const bool ok = std::ferror(file_) == 0;
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  if (!ok || !closed || std::rename(partPath_.c_str(), path_.c_str()) != 0) {
    std::remove(partPath_.c_str());
    return "cannot write " + path_;
  }
  return {};
}

std::string findProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  // The <= allows a last pass at the very end of the string, where a trailing colon yields an
  // empty entry that is skipped; start then moves past the size and the loop ends.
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
  const int pid = spawn(argv, -1);
  return pid < 0 ? -1 : waitFor(pid);
}

// The pipe closes before the wait, because ffmpeg runs until its input ends. After a failed finish
// videoPath_ is still set, so the intermediate file goes here.
VideoWriter::~VideoWriter() {
  if (pipe_ >= 0) close(pipe_);
  if (child_ > 0) waitFor(child_);
  if (!videoPath_.empty()) std::remove(videoPath_.c_str());
}

std::string VideoWriter::open(const std::string& path, unsigned width, unsigned height) {
  ffmpeg_ = findProgram("ffmpeg");
  if (ffmpeg_.empty()) return "--video needs ffmpeg, which is not installed (sudo apt-get install ffmpeg)";
  path_ = path;
  videoPath_ = path + ".video.mkv";
  frameBytes_ = std::size_t{width} * height * 3;
  int fds[2];
  // Without O_CLOEXEC the child would inherit the write end too, hold its own input open and never
  // see it end.
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::string("cannot start ffmpeg: ") + std::strerror(errno);
  std::signal(SIGPIPE, SIG_IGN);  // a dying encoder shows as a failed write, not as our death
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  // Mode 13h at 70.086 frames a second; shown with square pixels, four times enlarged.
  child_ = spawn({ffmpeg_, "-hide_banner", "-loglevel", "error", "-y", "-f", "rawvideo", "-pixel_format", "rgb24",
                  "-video_size", size, "-framerate", "25175000/359200", "-i", "-", "-vf",
                  "scale=iw*4:ih*4:flags=neighbor", "-c:v", "libx264", "-preset", "veryfast", "-crf", "16",
                  "-pix_fmt", "yuv420p", videoPath_},
                 fds[0]);
  // Leaves the child as the pipe's reader, so its death makes our writes fail rather than block on
  // a full pipe.
  close(fds[0]);
  if (child_ < 0) {
    close(fds[1]);
    return "cannot start " + ffmpeg_;
  }
  pipe_ = fds[1];
  return {};
}

void VideoWriter::writeFrame(const std::uint8_t* rgb) {
  if (pipe_ < 0 || failed_) return;
  std::size_t done = 0;
  // A pipe may accept only part of a frame, so the loop resumes at the first unsent byte; an
  // interrupted call is simply repeated.
  while (done < frameBytes_) {
    const ssize_t n = ::write(pipe_, rgb + done, frameBytes_ - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failed_ = true;
      return;
    }
    done += static_cast<std::size_t>(n);
  }
}

std::string VideoWriter::finish(const std::string& wavPath) {
  if (pipe_ >= 0) close(pipe_);
  pipe_ = -1;
  const int status = child_ > 0 ? waitFor(child_) : -1;
  child_ = -1;
  if (failed_ || status != 0) return "ffmpeg could not encode " + path_;
  const std::filesystem::path target(path_);
  // The marker goes in front because ffmpeg picks the container from the extension: out/show.mp4
  // becomes out/.part-show.mp4. Staying in the same directory lets the rename replace the target
  // in one step.
  const std::string part = (target.parent_path() / (".part-" + target.filename().string())).string();
  std::vector<std::string> args = {ffmpeg_, "-hide_banner", "-loglevel", "error", "-y", "-i", videoPath_};
  if (!wavPath.empty()) {
    args.insert(args.end(), {"-i", wavPath, "-c:a", "aac", "-b:a", "192k"});
  }
  // The video is copied, not encoded again. The output name comes last, since ffmpeg applies the
  // options before it to that file.
  args.insert(args.end(), {"-c:v", "copy", part});
  const int muxed = runProgramAndWait(args);
  std::remove(videoPath_.c_str());
  videoPath_.clear();
  if (muxed != 0 || std::rename(part.c_str(), path_.c_str()) != 0) {
    std::remove(part.c_str());
    return "ffmpeg could not write " + path_;
  }
  return {};
}

}  // namespace retrace
