// The modrender tool: a WAV of the asked length, the trace, and clear refusals.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "assets/assets.h"
#include "module_builder.h"
#include "music/render.h"

#ifdef RETRACE_MODRENDER

// Runs the modrender tool as a child process and checks its exit status, what it prints and which
// files it leaves. Modules are built in memory, written into a scratch directory that goes away
// with the test, and named on the command line. Runs go through a shell that sends both output
// streams to log files, except in the signal test, which spawns the tool directly and passes on
// the environment declared here. The test that counts song loops starts no process and drives the
// renderer itself.
extern char** environ;

namespace retrace::music::testing {
namespace {

namespace fs = std::filesystem;

struct ToolRun {
  int status = -1;
  std::string out, err;
  std::string output;  // both
};

// The shell splits the arguments at spaces, so paths must hold none. The log files lie beside the
// scratch directory, not in it, so that tests which list that directory don't see them. Their
// names depend only on the process, so one run must end before the next starts.
ToolRun runTool(const std::string& arguments) {
  const fs::path base = fs::temp_directory_path() / ("retrace_modrender_log_" + std::to_string(::getpid()));
  const fs::path out = base.string() + ".out", err = base.string() + ".err";
  const std::string command =
      std::string(RETRACE_MODRENDER) + " " + arguments + " > " + out.string() + " 2> " + err.string();
  ToolRun run;
  const int raw = std::system(command.c_str());
  // std::system returns a wait status, so the exit code has to be taken out of it; -1 marks a
  // shell that did not exit normally and equals no status expected here.
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  auto slurp = [](const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  run.out = slurp(out);
  run.err = slurp(err);
  run.output = run.out + run.err;
  fs::remove(out);
  fs::remove(err);
  return run;
}

// One scratch directory a process: it is made with the object and removed with all it holds, so
// two of these must not be alive at once in a process.
struct ToolFiles {
  fs::path dir = fs::temp_directory_path() / ("retrace_modrender_" + std::to_string(::getpid()));
  ToolFiles() { fs::create_directories(dir); }
  ~ToolFiles() { fs::remove_all(dir); }
  std::string write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const fs::path p = dir / name;
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return p.string();
  }
  std::string path(const std::string& name) const { return (dir / name).string(); }
};

// Pattern 0 is played twice, then comes the end marker 0xFF: 128 rows, with a single C-4 in row 0
// of each pass.
TestModule twoOrderSong() {
  TestModule m;
  m.instruments = {oneShot(512)};
  m.orders = {0, 0, 0xFF};
  m.patterns = {{{.row = 0, .channel = 0, .note = 0x40, .instrument = 1}}};
  return m;
}

TEST(Modrender, RendersSecondsOrLoopsAndTraces) {
  ToolFiles files;
  const std::string module = files.write("song.s3m", twoOrderSong().build());
  ToolRun run = runTool(module + " -o " + files.path("a.wav") + " --seconds 2 --trace " + files.path("t.txt"));
  ASSERT_EQ(run.status, 0) << run.output;
  // A 44-byte header, then two 16-bit channels, 4 bytes a frame: 2 seconds are 88200 frames, or
  // 352844 bytes.
  const std::uintmax_t frames = (fs::file_size(files.path("a.wav")) - 44) / 4;
  EXPECT_NEAR(static_cast<double>(frames), 2 * 44100.0, 20);
  std::ifstream trace(files.path("t.txt"));
  std::string line;
  std::getline(trace, line);
  EXPECT_EQ(line.rfind("# order row tick channel", 0), 0u);
  std::getline(trace, line);
  // Order, row, tick and channel are 0; 1712 is the period of note 0x40, and 255 is how the player
  // holds the full volume 64.
  EXPECT_EQ(line, "0 0 0 0 1712 255 2 0");
  // Every tick of a row carries that row's number: ticks 1..5 of row 0, then row 1.
  std::vector<std::string> channelZero;  // "order row tick" of channel 0's lines after the first
  int lines = 1;
  while (std::getline(trace, line)) {
    ++lines;
    std::istringstream fields(line);
    int order = 0, row = 0, t = 0, channel = 0;
    fields >> order >> row >> t >> channel;
    // At speed 6 a row has ticks 0 to 5, so six more lines reach from tick 1 of row 0 to tick 0 of
    // row 1.
    if (channel == 0 && channelZero.size() < 6)
      channelZero.push_back(std::to_string(order) + " " + std::to_string(row) + " " + std::to_string(t));
  }
  EXPECT_EQ(channelZero, (std::vector<std::string>{"0 0 1", "0 0 2", "0 0 3", "0 0 4", "0 0 5", "0 1 0"}));
  EXPECT_NEAR(lines, 4 * 2 * 50, 8);  // four channels, about 50 ticks a second

  // One loop: two patterns of 64 rows at 0.12 s a row.
  run = runTool(module + " -o " + files.path("b.wav") + " --loops 1");
  ASSERT_EQ(run.status, 0) << run.output;
  const double seconds = static_cast<double>((fs::file_size(files.path("b.wav")) - 44) / 4) / 44100;
  // 1193182 Hz is the PC timer's clock: 128 * 480 * 298 = 18309120 clocks are about 15.34 s, or
  // 0.1199 s a row.
  EXPECT_NEAR(seconds, 128 * 480 * 298 / 1193182.0, 0.01);
}

// A song loop is a row played again outside a pattern loop, whatever the order count.
TEST(Modrender, SongLoopsAreCountedOnceTheSongComesBack) {
  struct Case {
    std::vector<std::uint8_t> orders;
    std::vector<Entry> entries;
    int rows;
  };
  // The rows played before one comes back. The S commands play rows 4 to 7 once more: 64 + 4 = 68.
  // C20 is read as decimal 20: rows 0 to 9, then rows 20 to 63 of the next order, 54 in all. B01
  // in row 1 leads from order 0 to order 1, and from there back to order 1's first row, after 4
  // rows.
  const Case cases[] = {
      {{0, 0xFF}, {}, 64},
      {{0, 0xFF},
       {{.row = 4, .channel = 0, .command = cmd('S'), .parameter = 0xB0},
        {.row = 7, .channel = 1, .command = cmd('S'), .parameter = 0xB1}},
       68},
      {{0, 0, 0xFF}, {{.row = 9, .channel = 2, .command = cmd('C'), .parameter = 0x20}}, 10 + 44},
      {{0, 0, 0, 0xFF},
       {{.row = 1, .channel = 3, .command = cmd('B'), .parameter = 1}},
       4},  // 0:0 0:1 1:0 1:1, then 1:0
  };
  for (const Case& c : cases) {
    TestModule m = twoOrderSong();
    m.orders = c.orders;
    m.patterns[0].insert(m.patterns[0].end(), c.entries.begin(), c.entries.end());
    ModuleRenderer renderer;
    ASSERT_TRUE(renderer.load(m.build()));
    std::vector<std::int16_t> audio;
    ModuleRenderer::TickInfo tick;
    int rows = 0;
    // Rows are counted at their tick 0. The limit of 1000 rows makes the test fail instead of
    // running on if the loop count never rises.
    while (renderer.songLoops() == 0 && rows < 1000)
      if (renderer.runInterrupt(audio, &tick) && tick.tick == 0) ++rows;
    EXPECT_EQ(rows - 1, c.rows) << c.orders.size();  // the row that came back is counted too
  }
}

// Bad modules and files: a message and status 1. Bad arguments: the usage on
// standard error and status 2. Nothing is written either way.
TEST(Modrender, BadInputIsRefusedAndNothingIsWritten) {
  ToolFiles files;
  std::vector<std::uint8_t> truncated = twoOrderSong().build();
  // The header, 3 orders and 2 pointers end at byte 103, so the cut falls in the pan table, and
  // the pointers lead past the end of the file.
  truncated.resize(120);
  const std::string ok = files.write("ok.s3m", twoOrderSong().build());
  const std::string wav = " -o " + files.path("x.wav");
  // Over 16 MiB: a sparse file, refused by its size before a byte is read.
  const std::string huge = files.path("huge.s3m");
  { std::ofstream(huge) << "x"; }
  // One byte over the limit: 16777216 + 1, the count the message must show.
  fs::resize_file(huge, (16u << 20) + 1);
  struct Case {
    std::string arguments, message;
    int status;
  };
  // File errors give status 1, argument errors status 2. The numbers refused lie just outside
  // their ranges: 0 loops, 0 and 3601 seconds.
  const Case cases[] = {
      {files.write("cut.s3m", truncated) + wav, "module truncated at 120 bytes", 1},
      {files.path("missing.s3m") + wav, "cannot read", 1},
      {files.dir.string() + wav, "is a directory, not a module", 1},
      {"/dev/zero" + wav, "/dev/zero goes on past 16 MiB", 1},
      {huge + wav, "holds 16777217 bytes; a module has at most 16 MiB", 1},
      {ok + " -o " + files.path("nodir/x.wav") + " --seconds 1", "cannot write", 1},
      {ok, "no output file", 2},
      {wav, "no module given", 2},
      {ok + wav + " --loops 0", "--loops needs a whole number from 1 to 360000", 2},
      {ok + wav + " --seconds 0", "--seconds needs seconds from one sample (1/44100) to 3600", 2},
      {ok + wav + " --seconds 3601", "--seconds needs seconds from one sample (1/44100) to 3600", 2},
      {ok + wav + " --seconds 1 --loops 2", "exclude", 2},
      {ok + wav + " --bogus", "unknown option", 2},
      {ok + " " + ok + wav, "more than one module", 2},
      {ok + " -o --loops 1", "-o needs a file name", 2},
  };
  for (const Case& c : cases) {
    const ToolRun run = runTool(c.arguments);
    EXPECT_EQ(run.status, c.status) << c.arguments;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.arguments << ": " << run.err;
    EXPECT_EQ(run.err.find("usage: modrender") != std::string::npos, c.status == 2) << c.arguments;
    EXPECT_EQ(run.out, "") << c.arguments;
    EXPECT_FALSE(fs::exists(files.path("x.wav")));
  }
  const ToolRun help = runTool("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("usage: modrender", 0), 0u) << help.out;
  EXPECT_NE(help.out.find("--quiet"), std::string::npos);
  EXPECT_EQ(help.err, "");
}

// Before rendering: one warning line a kind of what the player does not
// perform, with its count; --quiet drops them; the render goes on either way.
TEST(Modrender, WarnsOfWhatTheDemosPlayerDoesNotPerform) {
  ToolFiles files;
  TestModule m = twoOrderSong();
  TestInstrument wide = oneShot(256);
  wide.wide = true;
  m.instruments.push_back(wide);
  m.instruments[0].volume = 80;
  m.patterns[0].push_back({.row = 2, .channel = 1, .command = cmd('E'), .parameter = 4});
  m.patterns[0].push_back({.row = 3, .channel = 1, .command = cmd('E'), .parameter = 4});
  m.patterns[0].push_back({.row = 3, .channel = 2, .command = cmd('Q'), .parameter = 4});
  m.patterns[0].push_back({.row = 4, .channel = 2, .note = 0xFE});
  const std::string module = files.write("song.s3m", m.build());
  const ToolRun run = runTool(module + " -o " + files.path("a.wav") + " --seconds 1");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.err,
            "modrender: warning: 2 cells with command E: not played\n"
            "modrender: warning: 1 cells with command Q: not played\n"
            "modrender: warning: 1 note cuts (^^): not played\n"
            "modrender: warning: 1 16-bit samples: played from their high bytes\n"
            "modrender: warning: 1 default volumes above 64: taken as 64\n");
  EXPECT_TRUE(fs::exists(files.path("a.wav")));
  const ToolRun quiet = runTool(module + " -o " + files.path("b.wav") + " --seconds 1 --quiet");
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.err, "");
  EXPECT_EQ(fs::file_size(files.path("a.wav")), fs::file_size(files.path("b.wav")));
}

// The demo's own music gets no warning at all; a module that clips is told so
// after the render, with its samples and seconds; --quiet drops that too.
TEST(Modrender, TheDemoModuleHasNothingToWarnOfAndClippingIsToldAfterTheRender) {
  ToolFiles files;
  const std::span<const std::uint8_t> demo = retrace::assets::demoModule();
  const std::string module = files.write("demo.s3m", std::vector<std::uint8_t>(demo.begin(), demo.end()));
  ToolRun run = runTool(module + " -o " + files.path("demo.wav"));
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.err, "");

  TestModule loud = twoOrderSong();
  // 512 bytes would end long before 2.5 seconds; oneShot has set the loop end to 512, so the flag
  // alone makes the sample repeat.
  loud.instruments[0].looped = true;
  // Channels 0 and 3 start at pan 2 and S80 moves channel 1 to pan 0, so three full-volume voices
  // add up on the left.
  loud.patterns[0] = {{.row = 0, .channel = 0, .note = 0x40, .instrument = 1},
                      {.row = 0, .channel = 1, .note = 0x40, .instrument = 1, .command = cmd('S'), .parameter = 0x80},
                      {.row = 0, .channel = 3, .note = 0x40, .instrument = 1}};
  std::vector<std::uint8_t>& square = loud.instruments[0].data;
  for (std::size_t i = 0; i < square.size(); ++i) square[i] = i % 32 < 16 ? 0xFF : 0x00;
  const std::string loudModule = files.write("loud.s3m", loud.build());
  // 2.5 seconds touch three, and a second that has only begun counts in the message.
  run = runTool(loudModule + " -o " + files.path("loud.wav") + " --seconds 2.5");
  ASSERT_EQ(run.status, 0) << run.output;
  const std::string prefix = "modrender: warning: ";
  ASSERT_EQ(run.err.rfind(prefix, 0), 0u) << run.err;
  EXPECT_NE(run.err.find(" samples clipped, in 3 of 3 seconds\n"), std::string::npos) << run.err;
  EXPECT_EQ(runTool(loudModule + " -o " + files.path("loud.wav") + " --seconds 1 --quiet").err, "");
}

// The outputs are checked before the rendering: never the module itself, never one file twice.
TEST(Modrender, OutputsNeverHarmTheModuleOrEachOther) {
  ToolFiles files;
  const std::string module = files.write("song.s3m", twoOrderSong().build());
  // The target is relative to the link's own directory, so it names the song beside it.
  fs::create_symlink("song.s3m", files.path("alias.s3m"));
  // Another spelling of the same path, which comparing the two strings would not recognise.
  const std::string sameDir = (files.dir / "." / "song.s3m").string();
  struct Case {
    std::string arguments, message;
  };
  const Case cases[] = {
      {module + " -o " + module, "is the module itself"},
      {module + " -o " + sameDir, "is the module itself"},
      {module + " -o " + files.path("alias.s3m"), "is the module itself"},
      {module + " -o " + files.path("x.wav") + " --trace " + module, "is the module itself"},
      {module + " -o " + files.path("x.wav") + " --trace " + files.path("x.wav"), "both name"},
      {module + " -o " + files.dir.string(), "Is a directory"},
  };
  for (const Case& c : cases) {
    const ToolRun run = runTool(c.arguments);
    EXPECT_EQ(run.status, 1) << c.arguments;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << c.arguments << ": " << run.output;
    EXPECT_FALSE(fs::exists(files.path("x.wav")));
    EXPECT_EQ(fs::file_size(module), twoOrderSong().build().size());
  }
  // A replaced file keeps its mode; a symlink is followed and stays a link.
  std::ofstream(files.path("real.wav")) << "old";
  // Owner-only rights differ from the usual mode of a new file, so a replacement that lost the old
  // mode would show.
  fs::permissions(files.path("real.wav"), fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink("real.wav", files.path("link.wav"));
  ASSERT_EQ(runTool(module + " -o " + files.path("link.wav") + " --seconds 1").status, 0);
  EXPECT_TRUE(fs::is_symlink(files.path("link.wav")));
  EXPECT_GT(fs::file_size(files.path("real.wav")), 44u);
  EXPECT_EQ(fs::status(files.path("real.wav")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // Covers the refused runs above as well as the successful one: no temporary with .part in its
  // name may remain.
  for (const auto& e : fs::directory_iterator(files.dir)) {
    EXPECT_EQ(e.path().filename().string().find(".part"), std::string::npos) << e.path();
  }
}

// SIGTERM mid-render: status 128 + 15 and no unfinished file left.
TEST(Modrender, ASignalLeavesNoTemporary) {
  ToolFiles files;
  const std::string module = files.write("song.s3m", twoOrderSong().build());
  const std::string out = files.path("x.wav"), trace = files.path("t.txt");
  // No shell here: pid has to be the tool itself for the signal to reach it. An hour, the longest
  // length allowed, keeps the render going until then.
  const char* argv[] = {RETRACE_MODRENDER, module.c_str(), "-o",   out.c_str(), "--seconds", "3600",
                        "--trace",         trace.c_str(),  nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, RETRACE_MODRENDER, nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  // Until the temporaries exist, then a little more.
  for (int i = 0; i < 200; ++i) {
    std::size_t names = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(files.dir)) ++names;
    // The module and one temporary each for the WAV and the trace make three names. After 200
    // waits of 10 ms, 2 seconds, the signal is sent anyway.
    if (names >= 3) break;
    ::usleep(10000);
  }
  ::usleep(50000);
  ::kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "killed instead of cleaning up";
  // The tool has to catch the signal, clean up and exit with 143 by itself; a process killed by
  // the signal would have failed the check above.
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
  std::string left;
  for (const auto& e : fs::directory_iterator(files.dir)) left += e.path().filename().string() + " ";
  EXPECT_EQ(left, "song.s3m ");
}

}  // namespace
}  // namespace retrace::music::testing

#endif
