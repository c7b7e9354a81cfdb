/*
 * Forwards a scene's service calls to the machine and core functions for the one Demo it holds by
 * reference, which must outlive it; sceneContext gathers the parts of that Demo a scene works
 * with.
 */
#include "core/services.h"

#include "core/demo.h"
#include "host/dos.h"

namespace retrace {

// The retrace:: prefix matters: without it the name would find this method instead.
void DemoServices::waitRetrace() { retrace::waitRetrace(demo_.machine); }

void DemoServices::uploadPalette(std::uint8_t first, std::uint32_t count, const std::uint8_t* rgb) {
  retrace::uploadPalette(demo_.machine, first, count, rgb);
}

void DemoServices::pollAbort() { retrace::pollAbort(demo_); }

std::uint8_t* DemoServices::allocate(std::uint32_t bytes, const char* what) {
  return allocateOrStop(demo_.machine, bytes, what);
}

void DemoServices::print(const char* text) { printString(demo_.machine, text); }

void DemoServices::framePoint() { passFramePoint(demo_); }

SceneContext sceneContext(Demo& demo) {
  return {demo.clock, demo.random, demo.display.screen, demo.backBuffer, demo.services};
}

}  // namespace retrace
