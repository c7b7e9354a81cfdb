// Output files: what they may replace, what they leave behind.
#include "capture/output_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace retrace {
namespace {

namespace fs = std::filesystem;

// A fresh folder for one test, named after the process and the running test so that tests run side
// by side do not meet. It has to be made inside a test, because current_test_info() is null
// elsewhere. The destructor removes the folder even when an ASSERT returns early.
struct Scratch {
  fs::path dir = fs::temp_directory_path() / ("retrace_output_file_" + std::to_string(::getpid()) + "_" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
  Scratch() {
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  ~Scratch() { fs::remove_all(dir); }
  std::string operator/(const char* name) const { return (dir / name).string(); }
  // Every name in the folder, sorted.
  std::string names() const {
    // The set does the sorting, since a directory iterator promises no order. Each name is
    // followed by a space, so an empty folder gives "" and a search for "out.txt " does not match
    // a longer name that merely begins with out.txt.
    std::set<std::string> all;
    for (const auto& e : fs::directory_iterator(dir)) all.insert(e.path().filename().string());
    std::string out;
    for (const std::string& n : all) out += n + " ";
    return out;
  }
};

// A file that cannot be opened reads as "", because the iterator is then at its end from the
// start. Comparing with text that is not empty therefore also proves that the file exists.
std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(OutputFile, AppearsOnlyWhenCommittedAndNeverHalfWritten) {
  Scratch s;
  {
    OutputFile f;
    ASSERT_TRUE(f.open(s / "out.txt"));
    f.write("hello", 5);
    EXPECT_EQ(s.names().find("out.txt "), std::string::npos) << "visible before commit";
    EXPECT_TRUE(f.commit());
  }
  EXPECT_EQ(contents(s / "out.txt"), "hello");
  // The whole listing is compared, so a temporary left beside the finished file would show here.
  EXPECT_EQ(s.names(), "out.txt ");
  {
    OutputFile f;  // dropped unfinished: the old file stays, the temporary goes
    ASSERT_TRUE(f.open(s / "out.txt"));
    f.write("other", 5);
  }
  EXPECT_EQ(contents(s / "out.txt"), "hello");
  EXPECT_EQ(s.names(), "out.txt ");
}

// Closing and putting in place are separate steps: close() may succeed while the name is still
// absent, and a later commit() must still work on the closed file.
TEST(OutputFile, ClosedIsCompleteButNotYetInPlace) {
  Scratch s;
  OutputFile f;
  ASSERT_TRUE(f.open(s / "out.txt"));
  f.write("whole", 5);
  ASSERT_TRUE(f.close());
  EXPECT_EQ(s.names().find("out.txt "), std::string::npos) << "in place before commit";
  ASSERT_TRUE(f.commit());
  EXPECT_EQ(contents(s / "out.txt"), "whole");
  EXPECT_EQ(s.names(), "out.txt ");
}

// The temporary is held by its folder, not by the folder's name: a folder
// renamed meanwhile still gets the file, or loses the temporary.
TEST(OutputFile, AFolderRenamedMeanwhileTakesItsTemporaryAlong) {
  Scratch s;
  fs::create_directories(s / "a");
  fs::create_directories(s / "c");
  OutputFile kept, dropped;
  ASSERT_TRUE(kept.open(s / "a/kept.txt"));
  ASSERT_TRUE(dropped.open(s / "a/dropped.txt"));
  kept.write("kept", 4);
  // Both files are open at this point, and the path they were opened under stops existing.
  // Anything that used the old path "a/..." again would fail from here on.
  fs::rename(s / "a", s / "b");
  EXPECT_TRUE(kept.commit());
  dropped.discard();
  EXPECT_EQ(contents(s / "b/kept.txt"), "kept");
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(s / "b")) names.insert(e.path().filename().string());
  // The one name left proves two things: kept's temporary took its final name, and dropped's was
  // removed from the renamed folder.
  EXPECT_EQ(names, std::set<std::string>{"kept.txt"});
}

// Each block lets a MadeFolders end in its own way: by its destructor, by undo(), and by keep().
// The scratch folder existed before make(), so it is never among those taken back.
TEST(MadeFolders, TakesBackOnlyTheEmptyFoldersItMade) {
  Scratch s;
  {
    MadeFolders made;
    ASSERT_TRUE(made.make(s / "x/y/z"));
    EXPECT_TRUE(fs::is_directory(s / "x/y/z"));
  }  // never kept: all three go
  EXPECT_EQ(s.names(), "");
  {
    MadeFolders made;
    ASSERT_TRUE(made.make(s / "x/y/z"));
    // This file is put in y behind the object's back, so undo() finds y in use and must leave it,
    // and x above it, alone.
    std::ofstream(s / "x/y/file") << "x";
    made.undo();  // z was empty; y and x hold the file
  }
  EXPECT_FALSE(fs::exists(s / "x/y/z"));
  EXPECT_TRUE(fs::exists(s / "x/y/file"));
  {
    MadeFolders made;
    // x and y are still there from the block before, so w is the only folder made here, and keep()
    // is what lets it survive the end of the block.
    ASSERT_TRUE(made.make(s / "x/y/w"));
    made.keep();
  }
  EXPECT_TRUE(fs::is_directory(s / "x/y/w"));
  std::ofstream(s / "plain") << "x";
  MadeFolders blocked;
  EXPECT_NE(blocked.make(s / "plain/sub").message().find("is not a folder"), std::string::npos);
}

TEST(OutputFile, TwoWritersOfOneNameEachHaveTheirOwnTemporary) {
  Scratch s;
  OutputFile a, b;
  ASSERT_TRUE(a.open(s / "same"));
  ASSERT_TRUE(b.open(s / "same"));
  EXPECT_NE(a.writingPath(), b.writingPath());
  a.write("aaaa", 4);
  b.write("bb", 2);
  // The commits run in the opposite order to the opens. b puts "bb" in place first, then a
  // replaces it with "aaaa"; a shared temporary could have mixed the two.
  EXPECT_TRUE(b.commit());
  EXPECT_TRUE(a.commit());
  EXPECT_EQ(contents(s / "same"), "aaaa");  // the last to finish wins, whole
  EXPECT_EQ(s.names(), "same ");
}

TEST(OutputFile, NeverRenamesOverWhatBecameSomethingElse) {
  Scratch s;
  OutputFile f;
  ASSERT_TRUE(f.open(s / "target"));
  f.write("x", 1);
  // The name was free when open() looked at it, so only a second look during commit() can notice
  // the FIFO.
  ASSERT_EQ(::mkfifo((s / "target").c_str(), 0600), 0);
  EXPECT_NE(f.commit().message().find("no longer a regular file"), std::string::npos);
  struct stat st;
  // lstat looks at the name itself without opening it, so the check neither follows a link nor
  // waits on the FIFO.
  ASSERT_EQ(::lstat((s / "target").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  // f is still alive here, so it is the failed commit, not the destructor, that has removed the
  // temporary.
  EXPECT_EQ(s.names(), "target ");
}

TEST(OutputFile, ChecksNameWhatCannotBeWritten) {
  Scratch s;
  fs::create_directories(s / "folder");
  ::symlink("loop-b", (s / "loop-a").c_str());
  ::symlink("loop-a", (s / "loop-b").c_str());
  // The two links point at each other, so resolving loop-a never ends. The name of 250 letters
  // would itself fit the usual limit of 255 bytes, but it leaves only five for whatever the
  // temporary's name adds.
  const struct {
    std::string path;
    const char* says;
  } cases[] = {
      {s / "folder", "Is a directory"},
      {s / "folder/", "Is a directory"},
      {s / "missing/x", "No such file or directory"},
      {s / "loop-a", "Too many levels of symbolic links"},
      {"", "needs a file name"},
      {s / std::string(250, 'n').c_str(), "too long for a temporary name"},
  };
  for (const auto& c : cases) {
    OutputFile f;
    const std::string e = f.open(c.path).message();
    EXPECT_NE(e.find(c.says), std::string::npos) << c.path << ": " << e;
    EXPECT_FALSE(f.isOpen());
  }
}

TEST(OutputFile, SameOutputSeesThroughLinksAndSpellings) {
  Scratch s;
  std::ofstream(s / "file") << "x";
  ::symlink("file", (s / "link").c_str());
  // a and b reach an existing file, directly and through a link. c and d name a file that does not
  // exist yet, so their match has to come from the folder and the name.
  OutputTarget a, b, c, d;
  ASSERT_TRUE(checkOutput(s / "file", a));
  ASSERT_TRUE(checkOutput(s / "link", b));
  ASSERT_TRUE(checkOutput((s.dir / "." / "new").string(), c));
  ASSERT_TRUE(checkOutput(s / "new", d));
  EXPECT_TRUE(sameOutput(a, b));
  EXPECT_TRUE(sameOutput(c, d));
  EXPECT_FALSE(sameOutput(a, d));
}

TEST(OutputFile, StreamsIntoAFifoInPlace) {
  Scratch s;
  ASSERT_EQ(::mkfifo((s / "pipe").c_str(), 0600), 0);
  // The reader comes first: with O_NONBLOCK its open returns at once, whereas opening a FIFO for
  // writing waits, or fails, until somebody has it open for reading.
  const int reader = ::open((s / "pipe").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  OutputFile f;
  ASSERT_TRUE(f.open(s / "pipe"));
  EXPECT_TRUE(f.inPlace());
  f.write("streamed", 8);
  EXPECT_TRUE(f.commit());
  char got[16] = {};
  EXPECT_EQ(::read(reader, got, sizeof got), 8);
  ::close(reader);
  EXPECT_EQ(std::string(got), "streamed");
  // The reader is closed by now, so a plain open for writing would wait here for good; the refusal
  // has to come from looking at what the path is.
  OutputFile regular;
  EXPECT_FALSE(regular.open(s / "pipe", "", true)) << "a regular-only output took a FIFO";
  EXPECT_EQ(s.names(), "pipe ");
}

}  // namespace
}  // namespace retrace
