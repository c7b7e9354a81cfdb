// Start-up, the fixed show and the single way out.
#pragma once

#include <cstdint>

namespace retrace {

struct Demo;

inline constexpr const char* kStartLine = ".cd+quobrix\r";
inline constexpr const char* kEndLine = ".exit\r\n";
inline constexpr const char* kAbortLine = ".fuck you\r\n";

// The show's slots: the opening with the title, then the fifteen scenes in
// their order. Demo::onSlot hears the number of each as it begins.
inline constexpr unsigned kSlotCount = 16;
inline constexpr const char* kSlotNames[kSlotCount] = {
    "opening",  "light",      "twin windows", "tunnel", "rotation",      "brush",        "sprites", "snake",
    "two layers", "light",    "brush",        "twin windows", "tunnel", "light", "final brush", "closing"};

// The whole program: start-up, the show, shutdown. Ends by pc::ProcessExit.
[[noreturn]] void runDemo(Demo& demo);
// The same from the frame point Demo::place and the other records stand at
// (restored from a snapshot taken there): no replay from power-on.
[[noreturn]] void runDemoFrom(Demo& demo);
// Start-up in full: the text screen, the display, the opening.
void startUp(Demo& demo);
// Its parts: the start line, the precalculations and the music; then the
// graphics mode, the fixed colours and the clock.
void startUpTextScreen(Demo& demo);
void setUpDisplay(Demo& demo);
// The scenes' precalculations in their fixed order (part of startUp).
void precalculateScenes(Demo& demo);
void holdTitle(Demo& demo);
void clearBetweenScenes(Demo& demo);
[[noreturn]] void shutdown(Demo& demo, const char* message);

// Runs the demo on its machine and returns the exit status.
int runProgram(Demo& demo);
// runDemoFrom, returning the exit status.
int resumeProgram(Demo& demo);

}  // namespace retrace
