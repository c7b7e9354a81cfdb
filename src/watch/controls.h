// The watch controls, one layer for every host that shows the show to
// people (the window, the web page): pause, frame step, seeks, slot jumps,
// restart, the overlay, screenshots and quitting. The controls decide what
// happens (where a seek lands, which slot is next); the host, through
// Player, does it (runs, pictures, sound). A host maps its own keys or
// buttons onto press() or the script calls.
#pragma once

#include <cstdint>
#include <string>

#include "pc/machine.h"
#include "run/show_map.h"

namespace retrace::watch {

enum class Key : std::uint8_t {
  PlayPause,       // Space
  StepFrame,       // '.': while paused, one frame on (its sound is not played)
  Forward,         // Right: 5 s on
  Back,            // Left: 5 s back
  NextSlot,        // Page Down
  PreviousSlot,    // Page Up
  Restart,         // Home: from the start-up text screen on
  Overlay,         // Tab
  Screenshot,      // F12
  Quit,            // ESC
  StepBack,        // ',': while paused, one frame back
  ShuttleForward,  // L: play forward; again: 2x, then 4x
  ShuttleBack,     // J: play backward; again: 2x, then 4x
  ShuttleStop,     // K: pause
  Study,           // S: the study panels beside the picture
};
inline constexpr Key kLastKey = Key::Study;

// What the host shows now.
struct Shown {
  std::uint64_t frame = 0;  // frame number, as the headless host counts them
  // (A host reports seeking, with its target, from the moment startAt
  // returns until the first frame of the new run is shown.)
  pc::Picos instant = 0;  // show time of that frame
  bool paused = false;
  bool ended = false;
  bool seeking = false;  // a seek is on its way to `target`
  pc::Picos target = 0;
};

class Player {
 public:
  virtual ~Player() = default;
  virtual Shown shown() const = 0;
  // A fresh run from `target`: held at its first frame when paused, else
  // playing on from there. Target 0, playing, is a restart from power-on.
  virtual void startAt(pc::Picos target, bool paused) = 0;
  virtual void pause() = 0;
  virtual void resume() = 0;
  virtual void stepFrame() = 0;  // while paused
  virtual void saveScreenshot() = 0;
  virtual void quit() = 0;  // end the show, as ESC always has
  // While paused: show frame `frame` (exactly the headless frame of that
  // number) and stay paused there. By default a paused seek to its instant.
  virtual void showFrame(std::uint64_t /*frame*/, pc::Picos instant) { startAt(instant, true); }
  // The shuttle: 1 plays on as resume() does; 2 and 4 play forward that much
  // faster, -1, -2 and -4 backward (every frame, in reverse, at 1x), all of
  // them silent (the sound comes back with its fade at 1x); 0 pauses. A host
  // without fast or backward play keeps the defaults: 1 and 0 only.
  virtual bool shuttles() const { return false; }
  virtual void setSpeed(int speed) {
    if (speed == 1) resume();
    if (speed == 0) pause();
  }
};

struct Status {
  std::uint64_t frame = 0;
  double seconds = 0;
  unsigned slot = 0;
  bool paused = false;
  bool ended = false;
  int speed = 1;  // the shuttle's: 0 paused, 1 playing, else fast or backward
};

class Controls {
 public:
  static constexpr double kSeekStep = 5.0;  // seconds, Left and Right

  Controls(Player& player, const ShowMap& map) : player_(player), map_(map) {}

  void press(Key key);

  // The same as calls, for scripts and control bars.
  void play();
  void pause();
  void togglePause();
  void seek(double seconds);    // clamped: before 0 is 0, past the end the closing scene's start
  void seekBy(double seconds);  // from where the show is, or from a seek still on its way
  void nextSlot();
  void previousSlot();
  void restart();
  void stepFrame();
  void stepBack();
  // The shuttle keys: L (forward), J (backward), K (stop).
  void shuttleForward();
  void shuttleBack();
  void shuttleStop();
  int speed() const;
  void toggleOverlay() { overlay_ = !overlay_; }
  void toggleStudy() { study_ = !study_; }

  bool overlayShown() const { return overlay_; }
  bool studyShown() const { return study_; }
  Status status() const;
  const ShowMap& map() const { return map_; }

 private:
  // Where relative moves start from: a seek's target while it is on its way
  // (so keys pressed during a seek add up, in any rhythm), else the frame shown.
  pc::Picos position() const;
  void go(pc::Picos target);
  void startAt(pc::Picos target, bool paused);
  void changeSpeed(int speed);

  Player& player_;
  const ShowMap map_;
  bool overlay_ = false;
  // The last seek asked for, until the player shows a frame other than the
  // one it showed then (a player may take a moment to report it seeking).
  bool pending_ = false;
  pc::Picos pendingTarget_ = 0;
  std::uint64_t pendingFrom_ = 0;
  int speed_ = 1;  // the shuttle's speed as last set (the player's pause overrides it)
  bool study_ = false;
};

}  // namespace retrace::watch
