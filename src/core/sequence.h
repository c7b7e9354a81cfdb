// Start-up, the fixed show and the single way out.
#pragma once

#include <cstdint>

namespace retrace {

struct Demo;

inline constexpr const char* kStartLine = ".cd+quobrix\r";
inline constexpr const char* kEndLine = ".exit\r\n";
inline constexpr const char* kAbortLine = ".fuck you\r\n";

// The whole program: start-up, the show, shutdown. Ends by pc::ProcessExit.
// The show is the table in core/show.h.
[[noreturn]] void runDemo(Demo& demo);
// The same from the frame point where Demo::place and the other records stand
// (restored from a snapshot taken there): no replay from power-on.
[[noreturn]] void runDemoFrom(Demo& demo);
// The start-up's second half, at the opening's start: the graphics mode, the
// fixed colours and the clock.
void setUpDisplay(Demo& demo);
// The scenes' precalculations in their fixed order (part of the start-up).
void precalculateScenes(Demo& demo);
void holdTitle(Demo& demo);
[[noreturn]] void shutdown(Demo& demo, const char* message);

// Runs the demo on its machine and returns the exit status.
int runProgram(Demo& demo);
// runDemoFrom, returning the exit status.
int resumeProgram(Demo& demo);

}  // namespace retrace
