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
void startUp(Demo& demo);
// The scenes' precalculations in their fixed order (part of startUp).
void precalculateScenes(Demo& demo);
void holdTitle(Demo& demo);
void clearBetweenScenes(Demo& demo);
[[noreturn]] void shutdown(Demo& demo, const char* message);

// Runs the demo on its machine and returns the exit status.
int runProgram(Demo& demo);

}  // namespace retrace
