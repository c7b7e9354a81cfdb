/*
 * Turns each recorded frame and stretch of sound into a frame table, a WAV, a video or a folder of
 * pictures. makeOutputs builds an object for each option that is set, and each object passes its
 * open, frame, sound, finish, commit and discard on to the capture writers it owns, turning their
 * errors into Results. checkOutputs has to run before any open: check() fills the target that its
 * last pass compares between outputs.
 */
#include "frontends/headless/show_output.h"

#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <optional>

#include "run/virtual_time.h"

namespace retrace {

// The hash is computed on the first call and kept, so a run without a table never pays for it. The
// pixels and dac pointers must still be valid at that first call, and changes made to the fields
// afterwards do not reach the row.
const FrameTable::Row& ShownFrame::row() const {
  if (!hashed_) {
    row_ = {number, seconds, ticks, sceneStep, beat, frameHash(pixels, dac)};
    hashed_ = true;
  }
  return row_;
}

namespace {

Result failed(const std::string& message) { return Result::failure(message); }

class FrameTableOutput final : public ShowOutput {
 public:
  explicit FrameTableOutput(const std::string& path) : ShowOutput("--frame-table", path) {}
  Result check() override { return checkOutput(path(), target_); }
  Result open() override { return table_.open(path()); }
  Result frame(const ShownFrame& f) override { return table_.write(f.row()) ? Result{} : failed(table_.error()); }
  Result finish() override { return table_.finish(); }
  Result commit() override { return table_.commit(); }
  void discard() override { table_.discard(); }

 private:
  FrameTable table_;
};

class WavOutput final : public ShowOutput {
 public:
  explicit WavOutput(const std::string& path) : ShowOutput("--wav", path) {}
  Result check() override { return checkOutput(path(), target_); }
  Result open() override { return wav_.open(path(), VirtualTime::kAudioRate); }
  bool wantsSound() const override { return true; }
  Result sound(const std::int16_t* stereo, std::size_t frames) override {
    return wav_.write(stereo, frames) ? Result{} : failed(wav_.error());
  }
  Result finish() override { return wav_.finish(); }
  Result commit() override { return wav_.commit(); }
  void discard() override { wav_.discard(); }

 private:
  WavWriter wav_;
};

class VideoOutput final : public ShowOutput {
 public:
  VideoOutput(const std::string& path, bool verbose) : ShowOutput("--video", path), verbose_(verbose) {}
  Result check() override {
    // The path is checked first, so a path that cannot be written is reported ahead of a missing
    // extension.
    if (Result r = checkOutput(path(), target_, videoTemporarySuffixLength(path())); !r) return r;
    if (videoExtension(path()).empty()) {
      return failed("cannot write " + path() +
                    ": the video's container comes from its extension (.mp4, .mkv, ...), and it has none");
    }
    return {};
  }
  Result open() override { return video_.open(path(), verbose_); }
  bool wantsSound() const override { return true; }
  Result frame(const ShownFrame& f) override {
    return video_.writeFrame(f.pixels, f.dac) ? Result{} : video_.failure();
  }
  Result sound(const std::int16_t* stereo, std::size_t frames) override {
    return video_.writeSound(stereo, frames) ? Result{} : video_.failure();
  }
  Result finish() override { return video_.finish(); }
  Result commit() override { return video_.commit(); }
  void discard() override { video_.discard(); }

 private:
  bool verbose_;
  VideoWriter video_;
};

// The frames folder: the pictures (all, or those of a range) and frames.tsv.
class FramesOutput final : public ShowOutput {
 public:
  explicit FramesOutput(const Options& o)
      : ShowOutput("--frames", o.framesDir), first_(o.framesFirst), last_(o.framesLast) {}

  // Decides by name alone: for the folder /tmp/out, /tmp/out/frames.tsv is held but
  // /tmp/out/sub/frames.tsv is not, since its parent differs. The range is not consulted, so a
  // picture name outside it counts too.
  bool holds(const std::string& key) const override {
    const std::filesystem::path k(key);
    const std::string folder = outputKey(path());
    return key == folder || (k.parent_path().string() == folder && isFramesFileName(k.filename().string()));
  }
  // Null keeps the folder out of the file-by-file comparison in checkOutputs; holds() stands in
  // for it there.
  const OutputTarget* file() const override { return nullptr; }

  Result check() override {
    const std::string& folder = path();
    // The longest name it opens by its full name (a frame's; the temporaries
    // are made inside the folder's handle) must be one the system takes.
    if (folder.size() + 1 + frameFileName(0).size() >= PATH_MAX) {
      // PATH_MAX counts the terminating null: where it is 4096, a joined name of 4095 characters
      // passes and one of 4096 is refused.
      return failed("cannot write the frames folder " + folder + ": " + std::strerror(ENAMETOOLONG));
    }
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(folder, ec).lexically_normal();
    // A path given as out/ ends in an empty component, which is dropped so that each step up
    // reaches a real parent.
    if (!p.has_filename()) p = p.parent_path();
    // Climbs to the nearest thing that exists. For /a/b/c with only /a present, it looks at c, b
    // and then a, which must be a folder we can write. Only when the first look succeeds is there
    // an existing folder whose names need checking.
    for (bool exact = true;; exact = false) {
      struct stat st;
      if (::stat(p.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) {
          return failed("cannot make the frames folder " + folder + ": " + p.string() + " is not a folder");
        }
        // Making an entry in a folder takes both write and search permission.
        if (::access(p.c_str(), W_OK | X_OK) != 0) {
          return failed("cannot write the frames folder " + folder + ": " + p.string() + ": " + std::strerror(errno));
        }
        return exact ? checkNamesInside() : Result{};
      }
      // Only a missing name sends the walk upward; a plain file in the middle of the path gives
      // ENOTDIR and is reported here.
      if (errno != ENOENT) {
        return failed("cannot write the frames folder " + folder + ": " + p.string() + ": " + std::strerror(errno));
      }
      // The root is its own parent and an empty path has none, so this ends the loop.
      if (!p.has_parent_path() || p.parent_path() == p) return failed("cannot make the frames folder " + folder);
      p = p.parent_path();
    }
  }

  // The folder has to exist before the table opens inside it. If a later step fails, the folders
  // made so far are left for discard() to undo.
  Result open() override {
    if (Result r = made_.make(path()); !r) return r;
    if (Result r = table_.open(path() + "/frames.tsv"); !r) return r;
    pictures_.start(path());
    return {};
  }
  Result frame(const ShownFrame& f) override {
    // Every frame gets a table row; the range limits only the pictures. Both bounds are included,
    // so 100 to 200 writes 101 pictures. Testing first_ alone relies on last_ being set whenever
    // first_ is.
    if (!table_.write(f.row())) return failed(table_.error());
    if (first_ && (f.number < *first_ || f.number > *last_)) return {};
    // The writer only says that it failed; the reason comes from its finish().
    return pictures_.write(f.number, f.pixels, f.dac) ? Result{} : pictures_.finish();
  }
  Result finish() override {
    if (Result r = pictures_.finish(); !r) return r;
    return table_.finish();
  }
  Result commit() override {
    Result r = table_.commit();
    made_.keep();  // whatever the table's fate, the finished pictures stay
    return r;
  }
  // The folders are undone last, once the picture writer has finished and the table is gone,
  // because anything left inside would keep them.
  void discard() override {
    (void)pictures_.finish();
    table_.discard();
    made_.undo();  // only while nothing is in them
  }

 private:
  // In an existing folder, every name the run will write must be writable:
  // a folder, a socket or a link to nowhere in a frame's place is refused now.
  Result checkNamesInside() {
    Result result;
    DIR* dir = ::opendir(path().c_str());
    if (!dir && errno == EACCES) return {};  // a folder we may write but not list: nothing to see
    if (!dir) return failed("cannot write the frames folder " + path() + ": " + std::strerror(errno));
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (!isFramesFileName(name)) continue;
      // With a range, a blocked picture outside it does not matter, as this run will not write it.
      // The number sits between six leading and four trailing characters, so a 16-character name
      // leaves six digits, and 001234 reads as 1234. A number too big for 64 bits is skipped as
      // well.
      if (name != "frames.tsv" && first_) {
        std::uint64_t n = 0;
        const char* digits = name.data() + 6;
        const auto [end, error] = std::from_chars(digits, name.data() + name.size() - 4, n);
        if (error != std::errc() || n < *first_ || n > *last_) continue;
      }
      OutputTarget target;
      // Leaves the loop rather than the method, so that the folder handle is still closed.
      if (result = checkOutput(path() + "/" + name, target); !result) break;
    }
    ::closedir(dir);
    return result;
  }

  std::optional<std::uint64_t> first_, last_;
  MadeFolders made_;
  FrameTable table_;
  FrameWriter pictures_;
};

}  // namespace

std::vector<std::unique_ptr<ShowOutput>> makeOutputs(const Options& o) {
  std::vector<std::unique_ptr<ShowOutput>> outputs;
  if (!o.videoFile.empty()) outputs.push_back(std::make_unique<VideoOutput>(o.videoFile, o.verbose));
  if (!o.wavFile.empty()) outputs.push_back(std::make_unique<WavOutput>(o.wavFile));
  if (!o.frameTable.empty()) outputs.push_back(std::make_unique<FrameTableOutput>(o.frameTable));
  if (!o.framesDir.empty()) outputs.push_back(std::make_unique<FramesOutput>(o));
  return outputs;
}

// Works in three passes: names against the folder, each output against the file system, then the
// files pairwise. The first failure ends it, so the last pass runs only when every check() has
// succeeded.
Result checkOutputs(const std::vector<std::unique_ptr<ShowOutput>>& outputs) {
  auto same = [](const ShowOutput& a, const ShowOutput& b) {
    return failed(std::string(a.option()) + " " + a.path() + " and " + b.option() + " " + b.path() +
                  " name the same file");
  };
  // A file inside the frames folder is found by its name: it may not exist yet.
  for (const auto& a : outputs) {
    for (const auto& b : outputs) {
      if (a != b && b->file() && a->holds(outputKey(b->path()))) return same(*b, *a);
    }
  }
  for (const auto& o : outputs) {
    if (Result r = o->check(); !r) return r;
  }
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    // Starting after i compares each pair once and no output with itself.
    for (std::size_t j = i + 1; j < outputs.size(); ++j) {
      const OutputTarget *a = outputs[i]->file(), *b = outputs[j]->file();
      if (a && b && sameOutput(*a, *b)) return same(*outputs[i], *outputs[j]);
    }
  }
  return {};
}

}  // namespace retrace
