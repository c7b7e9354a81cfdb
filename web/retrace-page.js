// The page around the program (retrace.js / retrace.wasm): the click to
// start, the audio context and its worklet, the canvas, the text screen, the
// control bar, the keys, and window.retrace for scripts and tests.
'use strict';

(function () {
  const RATE = 44100;            // the program's sound, frames per second
  const FRAME_SECONDS = 1 / 70.086;
  const $ = (id) => document.getElementById(id);
  const canvas = $('screen');
  const screen = canvas.getContext('2d', { alpha: false });
  screen.imageSmoothingEnabled = false;

  let audio = null;   // AudioContext
  let sound = null;   // the worklet node
  let volume = null;  // GainNode (mute)
  let started = false;
  let hiddenPaused = false;
  let released = false;
  let muted = false;
  let underruns = 0;
  let map = null;     // {slots: [{start, name}], length}
  // The listener's position: the worklet's last report, carried on by the audio clock while running.
  let report = { position: 0, time: 0, running: false };
  // Counts the restarts and skips sent to the worklet: a report it sent before
  // the latest one arrives still, and must not take the clock back there.
  let epoch = 0;
  let lastClock = 0;
  let shownSlot = 0;
  let shown = { frame: -1, seconds: 0, slot: 0 };

  // Paused by the controls (the program keeps that state) or by a hidden page.
  const paused = () => hiddenPaused || (started && Module._retrace_paused() !== 0);

  function clockFrames() {
    if (!audio) return 0;
    let p = report.position;
    if (report.running && released && !paused()) {
      const ahead = Math.max(0, (audio.currentTime - report.time) * RATE);
      p += Math.min(ahead, 4096);  // never guess more than a few blocks past a report
    }
    if (p < lastClock) p = lastClock;
    lastClock = p;
    return p;
  }
  const clockSeconds = () => clockFrames() / RATE;

  function sendRunning() {
    if (!sound) return;
    const running = released && !paused();
    // Freeze or restart the estimate here; the worklet's next report corrects it.
    report = { position: clockFrames(), time: audio.currentTime, running };
    sound.port.postMessage({ type: 'run', running });
  }

  // What the program calls (src/frontends/web/page.cpp).
  const host = {
    clockSeconds,
    isHidden: () => hiddenPaused,
    pausedChanged: () => sendRunning(),
    stepFrame() {
      // One frame on, its sound not played.
      const position = Math.round(clockFrames() + FRAME_SECONDS * RATE);
      report = { position, time: audio.currentTime, running: false };
      lastClock = position;
      sound.port.postMessage({ type: 'skip', position, epoch: ++epoch });
    },
    saveScreenshot(at) {
      canvas.toBlob((blob) => {
        const link = document.createElement('a');
        link.href = URL.createObjectURL(blob);
        link.download = 'retrace-' + at.toFixed(3).padStart(7, '0') + '.png';
        link.click();
        setTimeout(() => URL.revokeObjectURL(link.href), 1000);
      });
    },
    playSound(start, pointer, frames) {
      const samples = Module.HEAP16.subarray(pointer >> 1, (pointer >> 1) + frames * 2);
      const data = new Float32Array(frames * 2);
      for (let i = 0; i < data.length; i++) data[i] = samples[i] / 32768;
      sound.port.postMessage({ type: 'sound', start, data }, [data.buffer]);
    },
    restartAt(seconds) {
      released = false;
      const position = Math.ceil(seconds * RATE);  // not before the frame it starts at
      report = { position, time: audio.currentTime, running: false };
      lastClock = position;
      shownSlot = 0;
      sound.port.postMessage({ type: 'restart', position, epoch: ++epoch });
    },
    release() {
      released = true;
      sendRunning();
    },
    ended(endSeconds) {
      sound.port.postMessage({ type: 'end', position: Math.round(endSeconds * RATE) });
    },
  };

  function consoleText() {
    const raw = Module.UTF8ToString(Module._retrace_console());
    // As the text screen shows it: a carriage return goes back to the line's start.
    const lines = [''];
    let col = 0;
    for (const ch of raw) {
      if (ch === '\r') {
        col = 0;
      } else if (ch === '\n') {
        lines.push('');
        col = 0;
      } else {
        const line = lines[lines.length - 1];
        lines[lines.length - 1] = line.slice(0, col) + ch + line.slice(col + 1);
        col++;
      }
    }
    while (lines.length > 1 && lines[lines.length - 1] === '') lines.pop();
    return lines.join('\n');
  }

  function slotAt(seconds) {
    if (!map) return 0;
    let slot = 0;
    for (let i = 1; i < map.slots.length; i++) if (map.slots[i].start <= seconds) slot = i;
    return slot;
  }

  function formatTime(s) {
    const m = Math.floor(s / 60);
    const rest = s - m * 60;
    return m + ':' + (rest < 10 ? '0' : '') + rest.toFixed(1);
  }

  // The newest frame the clock has reached goes on the canvas.
  let lastConsole = { pointer: 0, length: -1 };
  function draw() {
    requestAnimationFrame(draw);
    if (!started) return;
    const seconds = clockSeconds();
    const slot = Module._retrace_frame_at(seconds);
    if (slot) {
      const frame = Module._retrace_slot_frame(slot);
      if (slot !== shownSlot || frame !== shown.frame) {
        const pixels = new Uint8ClampedArray(Module.HEAPU8.buffer, Module._retrace_slot_pixels(slot), 320 * 200 * 4);
        screen.putImageData(new ImageData(pixels, 320, 200), 0, 0);
        shownSlot = slot;
        drawnAt.push(performance.now());
        const at = Module._retrace_slot_seconds(slot);
        shown = { frame, seconds: at, slot: slotAt(at) };
      }
    }
    // The page is written only where something changed (a paused page does next to nothing).
    const raw = Module._retrace_console();
    const length = Module._retrace_console_length();
    if (raw !== lastConsole.pointer || length !== lastConsole.length) {
      $('console').textContent = consoleText();
      lastConsole = { pointer: raw, length };
    }
    setText('time', formatTime(seconds) + ' / ' + formatTime(map ? map.length : 0));
    setText('play', paused() ? '▶' : '❚❚');
    if (map) {
      const width = Math.min(100, (100 * seconds) / map.length).toFixed(2) + '%';
      if (width !== lastFill) $('scrub-fill').style.width = lastFill = width;
    }
    drawOverlay();
  }

  // Frames shown per second (for the overlay), counted over the last second.
  const drawnAt = [];
  let overlayKey = '';
  function drawOverlay() {
    const now = performance.now();
    while (drawnAt.length > 0 && drawnAt[0] < now - 1000) drawnAt.shift();
    const overlay = $('overlay');
    if (!Module._retrace_overlay_shown()) {
      overlay.hidden = true;
      overlayKey = '';
      return;
    }
    const key = shown.frame + ':' + paused() + ':' + drawnAt.length;
    if (key === overlayKey) return;
    overlayKey = key;
    const pixels = Module._retrace_overlay(drawnAt.length);
    const w = Module._retrace_overlay_width();
    const h = Module._retrace_overlay_height();
    if (overlay.width !== w || overlay.height !== h) {
      overlay.width = w;
      overlay.height = h;
      const dpr = window.devicePixelRatio || 1;
      overlay.style.width = w / dpr + 'px';
      overlay.style.height = h / dpr + 'px';
    }
    overlay.getContext('2d').putImageData(new ImageData(new Uint8ClampedArray(Module.HEAPU8.buffer, pixels, w * h * 4), w, h), 0, 0);
    overlay.hidden = false;
  }
  let lastFill = '';
  const texts = {};
  function setText(id, text) {
    if (texts[id] === text) return;
    texts[id] = text;
    $(id).textContent = text;
  }

  // The canvas at the largest whole scale that fits, square pixels; whole in
  // device pixels, so that a zoomed page still shows every pixel the same size.
  function layout() {
    const full = document.fullscreenElement === $('player');
    const dpr = window.devicePixelRatio || 1;
    const width = full ? window.innerWidth : Math.min(window.innerWidth - 32, 1280);
    const height = full ? window.innerHeight - 48 : window.innerHeight - 220;
    const scale = Math.max(1, Math.floor(Math.min((width * dpr) / 320, (height * dpr) / 200)));
    canvas.style.width = (320 * scale) / dpr + 'px';
    canvas.style.height = (200 * scale) / dpr + 'px';
    $('controls').style.width = Math.max((320 * scale) / dpr, 480) + 'px';
  }
  window.addEventListener('resize', layout);
  document.addEventListener('fullscreenchange', layout);

  function buildMap() {
    Module._retrace_map_show();
    const slots = [];
    const count = Module._retrace_slot_count();
    for (let i = 0; i < count; i++) {
      slots.push({ start: Module._retrace_map_slot_start(i), name: Module.UTF8ToString(Module._retrace_map_slot_name(i)) });
    }
    map = { slots, length: Module._retrace_map_length() };
    const marks = $('scrub-marks');
    for (const s of slots) {
      const mark = document.createElement('div');
      mark.className = 'scrub-mark';
      mark.style.left = (100 * s.start) / map.length + '%';
      marks.appendChild(mark);
    }
  }

  // The watch controls live in the program, as the window's do; these are
  // the keys that reach them (the order of retrace::watch::Key).
  const Key = { PlayPause: 0, StepFrame: 1, Forward: 2, Back: 3, NextSlot: 4, PreviousSlot: 5, Restart: 6,
    Overlay: 7, Screenshot: 8, Quit: 9, StepBack: 10, ShuttleForward: 11, ShuttleBack: 12, ShuttleStop: 13 };
  const keys = {
    ' ': Key.PlayPause,
    '.': Key.StepFrame,
    ArrowRight: Key.Forward,
    ArrowLeft: Key.Back,
    PageDown: Key.NextSlot,
    PageUp: Key.PreviousSlot,
    Home: Key.Restart,
    Tab: Key.Overlay,
    F12: Key.Screenshot,  // where the browser lets the page have it; the Save frame button otherwise
    Escape: Key.Quit,
    ',': Key.StepBack,
    l: Key.ShuttleForward,
    L: Key.ShuttleForward,
    j: Key.ShuttleBack,
    J: Key.ShuttleBack,
    k: Key.ShuttleStop,
    K: Key.ShuttleStop,
  };
  const press = (key) => { if (started) Module._retrace_press(key); };
  document.addEventListener('keydown', (event) => {
    const key = keys[event.key];
    if (key === undefined || !started) return;
    event.preventDefault();
    press(key);
  });

  document.addEventListener('visibilitychange', () => {
    // A hidden page pauses, and goes on where it was when it is shown again.
    hiddenPaused = document.visibilityState === 'hidden';
    sendRunning();
  });

  $('play').addEventListener('click', () => press(Key.PlayPause));
  $('save').addEventListener('click', () => press(Key.Screenshot));
  $('mute').addEventListener('click', () => {
    muted = !muted;
    if (volume) volume.gain.value = muted ? 0 : 1;
    $('mute').textContent = muted ? 'Unmute' : 'Mute';
  });
  $('fullscreen').addEventListener('click', () => {
    if (document.fullscreenElement) document.exitFullscreen(); else $('player').requestFullscreen();
  });
  const scrub = $('scrub');
  const tip = $('scrub-tip');
  const scrubSeconds = (event) => {
    const box = scrub.getBoundingClientRect();
    return Math.max(0, Math.min(1, (event.clientX - box.left) / box.width)) * (map ? map.length : 0);
  };
  scrub.addEventListener('click', (event) => { if (started) Module._retrace_seek(scrubSeconds(event)); });
  scrub.addEventListener('mousemove', (event) => {
    if (!map) return;
    const s = scrubSeconds(event);
    const slot = map.slots[slotAt(s)];
    tip.textContent = slot.name + ' · ' + formatTime(s);
    tip.style.left = (100 * s) / map.length + '%';
    tip.hidden = false;
  });
  scrub.addEventListener('mouseleave', () => { tip.hidden = true; });

  async function start() {
    if (!window.AudioContext || !window.AudioWorkletNode) {
      $('start').textContent = 'This browser has no audio worklets; the show needs them for its sound and clock.';
      $('start').disabled = true;
      return;
    }
    $('start').hidden = true;
    audio = new AudioContext({ sampleRate: RATE, latencyHint: 'interactive' });
    await audio.audioWorklet.addModule('retrace-audio.js');
    sound = new AudioWorkletNode(audio, 'retrace-sound', { numberOfInputs: 0, outputChannelCount: [2] });
    volume = audio.createGain();
    sound.connect(volume).connect(audio.destination);
    sound.port.onmessage = (event) => {
      const m = event.data;
      underruns = m.underruns;
      if (m.epoch !== epoch) return;  // from before the latest restart or skip
      if (m.position >= report.position || !m.running) report = { position: m.position, time: m.time, running: m.running };
    };
    await audio.resume();
    started = true;
    Module.callMain([]);
  }
  $('start').addEventListener('click', start);

  window.Module = {
    retraceHost: host,
    print: (text) => console.log(text),
    printErr: (text) => console.warn(text),
    onAbort(what) {
      // Failed to load or stopped: say so where the start button was.
      $('start').hidden = false;
      $('start').disabled = true;
      $('start').textContent = 'The show stopped: ' + what;
    },
    onRuntimeInitialized() {
      buildMap();
      layout();
      $('start').textContent = 'Click to start the show';
      $('start').disabled = false;
    },
  };

  window.retrace = {
    status() {
      if (!started) return { frame: 0, seconds: 0, slot: 0, paused: false, ended: false, console: '', underruns: 0 };
      return {
        frame: Module._retrace_status_frame(),
        seconds: Module._retrace_status_seconds(),
        slot: Module._retrace_status_slot(),
        paused: paused(),
        ended: Module._retrace_status_ended() !== 0,
        console: Module.UTF8ToString(Module._retrace_console()),
        underruns,
      };
    },
    play: () => { if (started) Module._retrace_play(); },
    pause: () => { if (started) Module._retrace_pause(); },
    seek: (seconds) => { if (started) Module._retrace_seek(Number(seconds) || 0); },
    map: () => map,
  };

  layout();
  requestAnimationFrame(draw);
})();
