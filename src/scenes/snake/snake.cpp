// Placeholder until the snake scene lands.
#include "scenes/snake/snake.h"

#include "core/demo.h"

namespace retrace {
void setUpSnake(Demo&) {}
void snakeStep(Demo&) {}
void pushHistory(Demo&) {}
void renderSnakeFrame(Demo& demo) { waitRetrace(demo.machine); }
}  // namespace retrace
