// The core's side of the scene rooms: the machine services a scene calls and
// the context each scene function is given.
#pragma once

#include "scenes/scene_context.h"

namespace retrace {

struct Demo;

class DemoServices final : public SceneServices {
 public:
  explicit DemoServices(Demo& demo) : demo_(demo) {}
  void waitRetrace() override;
  void uploadPalette(std::uint8_t first, std::uint32_t count, const std::uint8_t* rgb) override;
  void pollAbort() override;
  std::uint8_t* allocate(std::uint32_t bytes, const char* what) override;
  void print(const char* text) override;
  void framePoint() override;

 private:
  Demo& demo_;
};

// The context for a scene call now: the clock, the generator, the screen as
// the display set it, the back buffer and the services.
SceneContext sceneContext(Demo& demo);

}  // namespace retrace
