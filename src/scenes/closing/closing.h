// The closing word on the brush canvas.
#pragma once

namespace retrace {

struct Demo;

struct ClosingState {};

void runClosingScene(Demo& demo);
void drawClosingText(Demo& demo);

}  // namespace retrace
