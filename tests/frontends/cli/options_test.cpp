/*
 * Feeds argument lists to the command line parser and checks both the refusals and the values that
 * come out. Each list goes through one helper that makes it look like a program's argv. The last
 * test holds the help text against a list of options written out by hand, so an option that is
 * added or renamed has to be changed here too.
 */
#include "frontends/cli/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace retrace {
namespace {

// parseOptions gets the program's name as its first argument, as main would. args is a copy, so
// the caller's list still begins with the option that the failure message prints.
ParseResult parse(std::vector<const char*> args) {
  args.insert(args.begin(), "retrace");
  return parseOptions(static_cast<int>(args.size()), args.data());
}

TEST(CommandLine, RefusalsNameTheOptionAndTheValue) {
  struct Case {
    std::vector<const char*> args;
    const char* error;
  };
  // Each text is a part of the message, not the whole. The spellings " 5", "+5" and "0x10" are
  // there because C's number functions can accept them, while the parser must refuse them.
  const Case cases[] = {
      {{"--wav"}, "--wav needs a file name"},
      {{"--frames", "--headless"}, "--frames needs a directory, not '--headless'"},
      {{"--scale", "17"}, "--scale wants a whole number from 1 to 16"},
      {{"--aspect", "wide"}, "--aspect wants square or stretched, not 'wide'"},
      {{"--start", "slot:16"}, "--start slot:N wants a slot from 0 (the opening) to 15"},
      {{"--start", "-3"}, "--start wants seconds of show time"},
      {{"--frames-range", "9:2", "--frames", "d"}, "A <= B"},
      {{"--frames-range", "0:6049", "--frames", "d"}, "past the show's last frame, 6048"},
      {{"--frames-range", "1:2"}, "--frames-range needs --frames DIR"},
      {{"--loop", "--wav", "a.wav"}, "--loop is for the window"},
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"--wav", "a.wav", "--frames", "d", "--wav", "b.wav"}, "--wav is given twice"},
      {{"--wav", "a.wav", "--help"}, "--help takes no other arguments"},
      {{"--version", "--headless"}, "--version takes no other arguments"},
      {{"--esc-at-frame", " 5"}, "--esc-at-frame needs a frame number"},
      {{"--start", "0x10"}, "--start wants seconds of show time"},
      {{"--start", "+5"}, "--start wants seconds of show time"},
  };
  for (const Case& c : cases) {
    const ParseResult r = parse(c.args);
    EXPECT_NE(r.outcome.message().find(c.error), std::string::npos) << c.args.front() << ": " << r.outcome.message();
  }
}

TEST(CommandLine, OutputsImplyHeadlessAndValuesLand) {
  const ParseResult r =
      parse({"--wav", "a.wav", "--start", "slot:7", "--scale", "3", "--frames-range", "5:9", "--frames", "out"});
  ASSERT_TRUE(r.outcome) << r.outcome.message();
  EXPECT_TRUE(r.options.headless);
  EXPECT_EQ(r.options.wavFile, "a.wav");
  // This one is an ASSERT because the next lines look inside the optional.
  ASSERT_TRUE(r.options.start.has_value());
  EXPECT_TRUE(r.options.start->isSlot);
  EXPECT_EQ(r.options.start->slot, 7u);
  EXPECT_EQ(r.options.scale, 3u);
  EXPECT_EQ(*r.options.framesFirst, 5u);
  EXPECT_EQ(r.options.framesDir, "out");
  // --start alone does not imply headless, so it can be used with the window.
  EXPECT_FALSE(parse({"--start", "40.5", "--fullscreen"}).options.headless);
}

TEST(CommandLine, HelpListsEveryOptionTheParserTakes) {
  const std::string help = usageText();
  for (const char* option :
       {"--fullscreen", "--scale N", "--aspect MODE", "--no-sound", "--loop", "--start WHEN", "--headless",
        "--frames DIR", "--frame-table FILE", "--frames-range A:B", "--video FILE", "--wav FILE", "--esc-at-frame N",
        "--study FRAME OUT.png", "--verbose", "--help", "--version"}) {
    // The two spaces pick out an option's own entry in the list; in the sentence checked below,
    // the names follow a single space or a bracket.
    EXPECT_NE(help.find(std::string("  ") + option), std::string::npos) << option;
  }
  EXPECT_NE(
      help.find(
          "(--frames, --frame-table, --frames-range, --video, --wav, --esc-at-frame and --study imply --headless)"),
      std::string::npos);
}

}  // namespace
}  // namespace retrace
