#pragma once

namespace retrace {
struct Demo;
void playOpening(Demo& demo);
void revealTitle(Demo& demo);
}  // namespace retrace
