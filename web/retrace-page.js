// The page around the program (retrace.js / retrace.wasm): loading with its
// progress and its plain-worded failures, the start screen, the audio context
// and its worklet, the canvas (and the reduced-flashing filter on what it
// shows), the text screen, the control bar, the keys, links to a moment, the
// media session, and window.retrace for scripts and tests.
'use strict';

(function () {
  const RATE = 44100;            // the program's sound, frames per second
  const FRAME_SECONDS = 1 / 70.086;
  const PROGRAM = 'retrace.js';
  const WASM = 'retrace.wasm';
  const WORKLET = 'retrace-audio.js';
  const $ = (id) => document.getElementById(id);
  const canvas = $('screen');
  const screen = canvas.getContext('2d', { alpha: false });
  screen.imageSmoothingEnabled = false;

  let audio = null;   // AudioContext
  let sound = null;   // the worklet node
  let gain = null;    // GainNode (mute and volume)
  let started = false;
  let hiddenPaused = false;
  let released = false;
  let underruns = 0;
  let map = null;     // {slots: [{start, name}], length}
  // The listener's position: the worklet's last report, carried on by the audio clock while running.
  let report = { position: 0, time: 0, running: false };
  let lastClock = 0;
  // Each restart and skip begins a new epoch of the worklet's reports: a
  // report still on its way from before one would carry the clock back.
  let epoch = 0;
  let endFrames = Infinity;  // where the sound of an ended show ends: the clock stops there
  let quitAsked = false;     // ESC: the show is not played round, even with the loop on
  let shownSlot = 0;
  let landed = 0;            // the show time the last run began at: its first frame at or after its target
  let shown = { frame: -1, seconds: 0, slot: 0 };

  // Settings kept between visits.
  const stored = (name, fallback) => {
    try {
      const v = localStorage.getItem('retrace.' + name);
      return v === null ? fallback : JSON.parse(v);
    } catch (e) {
      return fallback;
    }
  };
  const store = (name, value) => {
    try { localStorage.setItem('retrace.' + name, JSON.stringify(value)); } catch (e) { /* private mode */ }
  };
  const reducedMotion = window.matchMedia && window.matchMedia('(prefers-reduced-motion: reduce)').matches;
  const settings = {
    muted: stored('muted', false) === true,
    volume: Math.max(0, Math.min(1, Number(stored('volume', 1)) || 0)),
    reduceFlashing: stored('reduceFlashing', reducedMotion) === true,
    loop: stored('loop', false) === true,
  };

  const ended = () => started && Module._retrace_status_ended() !== 0;
  // Paused by the controls (the program keeps that state) or by a hidden page.
  const paused = () => hiddenPaused || (started && Module._retrace_paused() !== 0);
  // Shown as paused: paused, or over.
  const standing = () => paused() || (ended() && clockFrames() >= endFrames);

  function clockFrames() {
    if (!audio) return 0;
    let p = report.position;
    if (report.running && released && !paused()) {
      const ahead = Math.max(0, (audio.currentTime - report.time) * RATE);
      p += Math.min(ahead, 4096);  // never guess more than a few blocks past a report
    }
    if (p < lastClock) p = lastClock;
    if (p > endFrames) p = endFrames;
    lastClock = p;
    return p;
  }
  const clockSeconds = () => clockFrames() / RATE;

  // The audio context sleeps while nothing plays (paused, hidden, over) so
  // that a standing page costs next to nothing; it wakes at once on play.
  let sleepTimer = 0;
  function sendRunning() {
    if (!sound) return;
    const running = released && !paused();
    // Freeze or restart the estimate here; the worklet's next report corrects it.
    report = { position: clockFrames(), time: audio.currentTime, running };
    sound.port.postMessage({ type: 'run', running });
    clearTimeout(sleepTimer);
    if (running) {
      if (audio.state === 'suspended') audio.resume();
    } else {
      sleepTimer = setTimeout(() => { if (!(released && !paused())) audio.suspend(); }, 400);
    }
    wake();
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
      wake();
    },
    saveScreenshot(at) {
      // The frame itself, as the program made it (never the filtered picture on the canvas).
      const slot = Module._retrace_frame_at(at);
      const out = document.createElement('canvas');
      out.width = 320;
      out.height = 200;
      if (slot) {
        const pixels = new Uint8ClampedArray(Module.HEAPU8.buffer, Module._retrace_slot_pixels(slot), 320 * 200 * 4);
        out.getContext('2d').putImageData(new ImageData(new Uint8ClampedArray(pixels), 320, 200), 0, 0);
      } else {
        out.getContext('2d').drawImage(canvas, 0, 0);
      }
      out.toBlob((blob) => {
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
      landed = seconds;
      released = false;
      endFrames = Infinity;
      quitAsked = false;
      const position = Math.ceil(seconds * RATE);  // not before the frame it starts at
      report = { position, time: audio.currentTime, running: false };
      lastClock = position;
      shownSlot = 0;
      sound.port.postMessage({ type: 'restart', position, epoch: ++epoch });
      wake();
    },
    release() {
      released = true;
      sendRunning();
    },
    ended(endSeconds) {
      endFrames = Math.round(endSeconds * RATE);
      sound.port.postMessage({ type: 'end', position: endFrames });
      wake();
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
  // For the slider's value: "1 minute 5 seconds".
  function timeInWords(s) {
    const whole = Math.floor(s);
    const m = Math.floor(whole / 60);
    const sec = whole - m * 60;
    const parts = [];
    if (m > 0) parts.push(m + (m === 1 ? ' minute' : ' minutes'));
    if (sec > 0 || m === 0) parts.push(sec + (sec === 1 ? ' second' : ' seconds'));
    return parts.join(' ');
  }

  // Reduced flashing: the picture shown may change its mean brightness by at
  // most a tenth of full scale from one shown frame to the next; a larger step
  // is met part of the way, by mixing the new frame into the one shown. Only
  // the canvas is filtered; the show, its frames and Save frame are not.
  const MAX_STEP = 0.1 * 255;
  const presented = new Uint8ClampedArray(320 * 200 * 4);
  let presentedLuma = -1;
  const lumaOf = (p) => {
    let sum = 0;
    for (let i = 0; i < p.length; i += 4) sum += 0.2126 * p[i] + 0.7152 * p[i + 1] + 0.0722 * p[i + 2];
    return sum / (p.length / 4);
  };
  function present(pixels) {
    if (!settings.reduceFlashing) {
      presentedLuma = -1;
      screen.putImageData(new ImageData(pixels, 320, 200), 0, 0);
      return;
    }
    const luma = lumaOf(pixels);
    const step = luma - presentedLuma;
    if (presentedLuma < 0 || Math.abs(step) <= MAX_STEP) {
      presented.set(pixels);
    } else {
      // Slightly short of the limit, so that rounding never carries it over.
      const a = (MAX_STEP - 0.5) / Math.abs(step);
      for (let i = 0; i < presented.length; i += 4) {
        presented[i] += a * (pixels[i] - presented[i]);
        presented[i + 1] += a * (pixels[i + 1] - presented[i + 1]);
        presented[i + 2] += a * (pixels[i + 2] - presented[i + 2]);
        presented[i + 3] = 255;
      }
    }
    presentedLuma = lumaOf(presented);
    screen.putImageData(new ImageData(presented, 320, 200), 0, 0);
  }

  // Drawing: one animation frame at a time while something can change (the
  // show playing, a seek on its way, a drag); a standing page draws nothing.
  let drawScheduled = false;
  function wake() {
    if (drawScheduled || hiddenPaused) return;
    drawScheduled = true;
    requestAnimationFrame(draw);
  }

  let lastConsole = { pointer: 0, length: -1 };
  let filterPending = false;  // the filter is still closing in on the frame shown
  let lastAnnounced = -1;
  function draw() {
    drawScheduled = false;
    if (!started) return;
    const seconds = clockSeconds();
    const slot = Module._retrace_frame_at(seconds);
    let changed = false;
    if (slot) {
      const frame = Module._retrace_slot_frame(slot);
      if (slot !== shownSlot || frame !== shown.frame || filterPending) {
        const pixels = new Uint8ClampedArray(Module.HEAPU8.buffer, Module._retrace_slot_pixels(slot), 320 * 200 * 4);
        present(pixels);
        filterPending = settings.reduceFlashing && Math.abs(lumaOf(pixels) - presentedLuma) > 0.5;
        changed = true;
        shownSlot = slot;
        drawnAt.push(performance.now());
        const at = Module._retrace_slot_seconds(slot);
        shown = { frame, seconds: at, slot: slotAt(at) };
      }
    }
    // The page is written only where something changed.
    const raw = Module._retrace_console();
    const length = Module._retrace_console_length();
    if (raw !== lastConsole.pointer || length !== lastConsole.length) {
      $('console').textContent = consoleText();
      lastConsole = { pointer: raw, length };
    }
    const over = ended() && seconds >= endFrames / RATE;
    const still = paused() || over;
    setText('time', formatTime(seconds) + ' / ' + formatTime(map ? map.length : 0));
    setPlayButton(still);
    if (map) {
      // The filled part moves by whole device pixels of the bar only, and by a transform (no layout).
      const steps = Math.max(1, Math.round($('scrub').clientWidth * (window.devicePixelRatio || 1)));
      const fill = Math.round(Math.min(1, seconds / map.length) * steps) / steps;
      if (fill !== lastFill) $('scrub-fill').style.transform = 'scaleX(' + (lastFill = fill) + ')';
      const whole = Math.floor(Math.min(seconds, map.length));
      if (whole !== lastAnnounced) {
        lastAnnounced = whole;
        const scrub = $('scrub');
        scrub.setAttribute('aria-valuenow', String(whole));
        scrub.setAttribute('aria-valuetext', timeInWords(whole) + ' of ' + timeInWords(map.length) + ', ' +
          map.slots[slotAt(whole)].name);
      }
    }
    drawOverlay();
    drawStudy(seconds);
    if (over && settings.loop && !quitAsked && Module._retrace_seeking() === 0) {
      Module._retrace_seek(0);
      Module._retrace_play();
    }
    mediaState(still);
    const busy = Module._retrace_seeking() !== 0 || !released || dragging !== null;
    if (!hiddenPaused && (changed || busy || !still || filterPending)) wake();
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
  // The study panels (S): drawn by the program for the frame shown, one
  // panel pixel on one device pixel where the page has room for them.
  let studyShown = false;
  function drawStudy(seconds) {
    const panel = $('study');
    const on = Module._retrace_study_shown() !== 0;
    if (on !== studyShown) {
      studyShown = on;
      panel.hidden = !on;
      $('study-button').setAttribute('aria-pressed', String(on));
      if (!on) Module._retrace_study_point(-1, -1);
      layout();
    }
    if (!on) return;
    const pixels = Module._retrace_study_draw(seconds);
    if (!pixels) return;
    const w = Module._retrace_study_width();
    const h = Module._retrace_study_height();
    let dirty = [Module._retrace_study_dirty(0), Module._retrace_study_dirty(1), Module._retrace_study_dirty(2),
      Module._retrace_study_dirty(3)];
    if (panel.width !== w || panel.height !== h) {
      panel.width = w;
      panel.height = h;
      const dpr = window.devicePixelRatio || 1;
      panel.style.width = w / dpr + 'px';
      dirty = [0, 0, w, h];
      layout();
    }
    // Only what changed is copied to the canvas.
    panel.getContext('2d').putImageData(new ImageData(new Uint8ClampedArray(Module.HEAPU8.buffer, pixels, w * h * 4), w, h),
      0, 0, dirty[0], dirty[1], dirty[2], dirty[3]);
  }
  // A pointer event's place in the panels' own pixels (they may be shown scaled down).
  function studyPoint(event) {
    const panel = $('study');
    const box = panel.getBoundingClientRect();
    return [Math.floor(((event.clientX - box.left) * panel.width) / box.width),
      Math.floor(((event.clientY - box.top) * panel.height) / box.height)];
  }
  $('study').addEventListener('pointermove', (event) => {
    if (!started) return;
    const [x, y] = studyPoint(event);
    Module._retrace_study_point(x, y);
    wake();
  });
  $('study').addEventListener('pointerleave', () => {
    if (!started) return;
    Module._retrace_study_point(-1, -1);
    wake();
  });
  $('study').addEventListener('pointerdown', (event) => {
    if (!started) return;
    const [x, y] = studyPoint(event);
    Module._retrace_study_point(x, y);  // a touch points as well as clicks
    if (Module._retrace_study_click(x, y)) event.preventDefault();
    wake();
  });
  // Pointing at the picture names its pixel in the panels.
  canvas.addEventListener('pointermove', (event) => {
    if (!started || !studyShown) return;
    const box = canvas.getBoundingClientRect();
    Module._retrace_study_point_picture(Math.floor(((event.clientX - box.left) * 320) / box.width),
      Math.floor(((event.clientY - box.top) * 200) / box.height));
    wake();
  });
  canvas.addEventListener('pointerleave', () => {
    if (!started || !studyShown) return;
    Module._retrace_study_point_picture(-1, -1);
    wake();
  });

  let lastFill = -1;
  const texts = {};
  function setText(id, text) {
    if (texts[id] === text) return;
    texts[id] = text;
    $(id).textContent = text;
  }
  let playShows = null;
  function setPlayButton(still) {
    if (playShows === still) return;
    playShows = still;
    const button = $('play');
    button.setAttribute('aria-label', still ? 'Play' : 'Pause');
    button.firstChild.textContent = still ? '▶' : '❚❚';
  }

  // The canvas at the largest whole scale that fits, square pixels; whole in
  // device pixels, so that a zoomed page still shows every pixel the same
  // size. On a dense screen (2 or more device pixels to a CSS pixel) where a
  // whole scale would leave a tenth of the room or more unused, the picture
  // fills it instead: uneven pixels do not show at that density.
  function layout() {
    const full = document.fullscreenElement === $('player');
    const dpr = window.devicePixelRatio || 1;
    const style = getComputedStyle($('player'));
    const padX = parseFloat(style.paddingLeft) + parseFloat(style.paddingRight);
    const padY = parseFloat(style.paddingTop) + parseFloat(style.paddingBottom);
    // The control bar under the picture, or beside it on a short landscape screen.
    const beside = !full && window.matchMedia('(max-height: 500px) and (orientation: landscape)').matches;
    const bar = beside ? 0 : $('controls').offsetHeight + 8;
    const side = beside ? $('controls').offsetWidth + 8 : 0;
    let width = full ? window.innerWidth : Math.min(window.innerWidth - padX - side, 1280);
    // The study panels take their room beside the picture where the page is wide enough for both.
    const panel = $('study');
    if (!full && studyShown && panel.width > 1) {
      const panelWidth = panel.width / dpr + 8;
      if (window.innerWidth - padX - panelWidth >= 320) width = Math.min(width, window.innerWidth - padX - panelWidth);
    }
    const height = Math.max(100, window.innerHeight - (full ? 0 : padY) - bar);
    const fit = Math.min(width, height * 1.6);  // CSS pixels of width that fit
    const scale = Math.max(1, Math.floor((fit * dpr) / 320));
    let cssWidth = (320 * scale) / dpr;
    if (dpr >= 2 && fit - cssWidth >= 0.1 * fit) cssWidth = Math.floor(fit);
    canvas.style.width = cssWidth + 'px';
    canvas.style.height = cssWidth / 1.6 + 'px';
    $('controls').style.maxWidth = beside ? '' : Math.max(cssWidth, 320) + 'px';
    wake();
  }
  window.addEventListener('resize', layout);
  document.addEventListener('fullscreenchange', () => {
    layout();
    $('fullscreen').setAttribute('aria-pressed', String(document.fullscreenElement !== null));
  });

  function buildMap() {
    Module._retrace_map_show();
    const slots = [];
    const count = Module._retrace_slot_count();
    for (let i = 0; i < count; i++) {
      slots.push({ start: Module._retrace_map_slot_start(i), name: Module.UTF8ToString(Module._retrace_map_slot_name(i)) });
    }
    map = { slots, length: Module._retrace_map_length() };
    const marks = $('scrub-marks');
    const list = $('scene-list');
    slots.forEach((s, i) => {
      const mark = document.createElement('div');
      mark.className = 'scrub-mark';
      mark.style.left = (100 * s.start) / map.length + '%';
      marks.appendChild(mark);
      const item = document.createElement('li');
      const link = document.createElement('a');
      link.href = '#slot=' + i;
      link.textContent = s.name;
      item.append(link, ' · ' + formatTime(s.start));
      list.appendChild(item);
    });
    $('scrub').setAttribute('aria-valuemax', String(Math.floor(map.length)));
  }

  // Where a link points: #t=SECONDS or #slot=N, else null.
  function linkTarget() {
    const hash = location.hash.replace(/^#/, '');
    const params = new URLSearchParams(hash);
    if (params.has('t')) {
      const t = Number(params.get('t'));
      if (Number.isFinite(t) && t >= 0) return t;
    }
    if (params.has('slot') && map) {
      const n = Number(params.get('slot'));
      if (Number.isInteger(n) && n >= 0 && n < map.slots.length) return map.slots[n].start;
    }
    return null;
  }
  window.addEventListener('hashchange', () => {
    const t = linkTarget();
    if (t === null) return;
    if ($('about').open) $('about').close();
    if (started) seekTo(t); else $('start').focus();
  });

  const seekTo = (seconds) => {
    if (!started) return;
    Module._retrace_seek(seconds);
    wake();
  };
  const pressKey = (name) => {
    // The key's name goes to the program as a C string on its stack (every name of ours is plain ASCII).
    if (!started || !/^[\x20-\x7e]{1,24}$/.test(name)) return false;
    const sp = Module.stackSave();
    const at = Module.stackAlloc(name.length + 1);
    for (let i = 0; i < name.length; i++) Module.HEAPU8[at + i] = name.charCodeAt(i);
    Module.HEAPU8[at + name.length] = 0;
    const handled = Module._retrace_press_key(at) !== 0;
    Module.stackRestore(sp);
    if (name === 'Escape' && handled) quitAsked = true;
    if (handled) wake();
    return handled;
  };

  // The keys. The show's own (Space, arrows, Page Up/Down, Home, O, '.', F12,
  // ESC and the rest) go to the program's controls; M, F and ? are the page's.
  // A key with Ctrl, Alt or the meta key is the browser's, never ours, and a
  // key meant for a focused control (Space or Enter on a button, arrows on
  // the volume) is left to it.
  const KEY_HELP = [
    ['Space, or a click on the picture', 'play / pause'],
    ['. / ,', 'one frame on / back (paused)'],
    ['← / →', '5 s back / on'],
    ['Page Up / Page Down', 'previous / next scene'],
    ['Home', 'from the start'],
    ['J / K / L', 'play backwards / pause / play (again: faster)'],
    ['O', 'the overlay: time, frame, scene, the music\'s position'],
    ['S', 'the study panels: palette, pixel, music, the scene\'s buffers, timeline'],
    ['M', 'mute'],
    ['F', 'full screen'],
    ['F12', 'save the frame shown'],
    ['Esc', 'end the show'],
    ['?', 'this list'],
    ['Tab', 'the next control'],
  ];
  for (const [key, what] of KEY_HELP) {
    const dt = document.createElement('dt');
    dt.textContent = key;
    const dd = document.createElement('dd');
    dd.textContent = what;
    $('key-list').append(dt, dd);
  }
  const openDialog = () => document.querySelector('dialog[open]') !== null;
  document.addEventListener('keydown', (event) => {
    if (event.ctrlKey || event.altKey || event.metaKey || event.defaultPrevented) return;
    if (openDialog()) return;
    const target = event.target;
    const tag = target && target.tagName;
    if ((event.key === ' ' || event.key === 'Enter') && (tag === 'BUTTON' || tag === 'A' || tag === 'INPUT')) return;
    if (tag === 'INPUT' && target.type === 'range' && event.key.startsWith('Arrow')) return;
    if (event.key === 'm' || event.key === 'M') {
      event.preventDefault();
      toggleMute();
      return;
    }
    if (event.key === 'f' || event.key === 'F') {
      event.preventDefault();
      toggleFullscreen();
      return;
    }
    if (event.key === '?') {
      event.preventDefault();
      $('help').showModal();
      return;
    }
    if (!started) return;
    // The focused scrub bar is a slider: Up and Down move it as Right and Left do, End goes to the end.
    let name = event.key;
    if (target === $('scrub')) {
      if (name === 'ArrowUp') name = 'ArrowRight';
      else if (name === 'ArrowDown') name = 'ArrowLeft';
      else if (name === 'End') {
        event.preventDefault();
        seekTo(map.length);
        return;
      }
    }
    if (pressKey(name)) event.preventDefault();
  });

  document.addEventListener('visibilitychange', () => {
    // A hidden page pauses, and goes on where it was when it is shown again.
    hiddenPaused = document.visibilityState === 'hidden';
    sendRunning();
    if (Module.retraceWake) Module.retraceWake();
  });

  function setMuted(muted) {
    settings.muted = muted;
    store('muted', muted);
    if (gain) gain.gain.value = muted ? 0 : settings.volume;
    $('mute').setAttribute('aria-pressed', String(muted));
  }
  const toggleMute = () => setMuted(!settings.muted);
  function setVolume(v) {
    settings.volume = v;
    store('volume', v);
    if (gain) gain.gain.value = settings.muted ? 0 : v;
    $('volume').value = String(v);
  }
  function setReduceFlashing(on) {
    settings.reduceFlashing = on;
    store('reduceFlashing', on);
    $('reduce').setAttribute('aria-pressed', String(on));
    $('reduce-start').checked = on;
    filterPending = true;  // the frame shown again, filtered or exact
    wake();
  }
  function setLoop(on) {
    settings.loop = on;
    store('loop', on);
    $('loop').setAttribute('aria-pressed', String(on));
  }
  function toggleFullscreen() {
    if (document.fullscreenElement) {
      document.exitFullscreen();
    } else if ($('player').requestFullscreen) {
      $('player').requestFullscreen().catch(() => notice('Full screen is not allowed here.'));
    }
  }
  let noticeTimer = 0;
  function notice(text) {
    $('notice').textContent = text;
    clearTimeout(noticeTimer);
    noticeTimer = setTimeout(() => { $('notice').textContent = ''; }, 6000);
  }
  setMuted(settings.muted);
  setVolume(settings.volume);
  setReduceFlashing(settings.reduceFlashing);
  setLoop(settings.loop);

  $('play').addEventListener('click', () => pressKey(' '));
  canvas.addEventListener('click', () => pressKey(' '));
  $('save').addEventListener('click', () => pressKey('F12'));
  $('study-button').addEventListener('click', () => pressKey('s'));
  $('mute').addEventListener('click', toggleMute);
  $('volume').addEventListener('input', () => setVolume(Number($('volume').value)));
  $('reduce').addEventListener('click', () => setReduceFlashing(!settings.reduceFlashing));
  $('reduce-start').addEventListener('change', () => setReduceFlashing($('reduce-start').checked));
  $('loop').addEventListener('click', () => setLoop(!settings.loop));
  $('fullscreen').addEventListener('click', toggleFullscreen);
  $('show-help').addEventListener('click', () => $('help').showModal());
  $('show-about').addEventListener('click', () => {
    $('music-form').src = 'music-form.png';
    $('about').showModal();
  });

  // A link to the frame shown: its time, to the millisecond below it, lands on that very frame.
  function frameLink() {
    const t = Math.floor(shown.seconds * 1000 + 1e-6) / 1000;
    return location.href.replace(/#.*$/, '') + '#t=' + t.toFixed(3);
  }
  $('copy-link').addEventListener('click', async () => {
    const link = frameLink();
    try {
      await navigator.clipboard.writeText(link);
      notice('Link copied: ' + link);
    } catch (e) {
      notice('Link to this frame: ' + link);
    }
  });

  // The scrub bar: a click seeks; a drag (mouse, pen or touch) shows the
  // frame under the pointer as it goes, and on release the show goes on from
  // there, playing or paused as it was. The drag holds the pointer, so a
  // release off the bar still seeks.
  const scrub = $('scrub');
  const tip = $('scrub-tip');
  const scrubSeconds = (event) => {
    const box = scrub.getBoundingClientRect();
    return Math.max(0, Math.min(1, (event.clientX - box.left) / box.width)) * (map ? map.length : 0);
  };
  let dragging = null;  // {id, wasPaused, want, asked}
  function dragSeek() {
    // One seek on its way at a time; the newest position waits for it.
    if (!dragging || dragging.want === dragging.asked) return;
    if (Module._retrace_seeking() !== 0) return;
    dragging.asked = dragging.want;
    seekTo(dragging.want);
  }
  function showTip(s) {
    const slot = map.slots[slotAt(s)];
    tip.textContent = slot.name + ' · ' + formatTime(s);
    tip.style.left = (100 * s) / map.length + '%';
    tip.hidden = false;
  }
  scrub.addEventListener('pointerdown', (event) => {
    if (!started || !map || event.button !== 0) return;
    event.preventDefault();
    scrub.focus();
    scrub.setPointerCapture(event.pointerId);
    const wasPaused = paused();
    if (!wasPaused) Module._retrace_pause();
    // While the drag goes on, the newest position is asked for as soon as the last seek has landed.
    dragging = { id: event.pointerId, wasPaused, want: scrubSeconds(event), asked: -1, timer: setInterval(dragSeek, 8) };
    showTip(dragging.want);
    dragSeek();
    wake();
  });
  scrub.addEventListener('pointermove', (event) => {
    if (!map) return;
    const s = scrubSeconds(event);
    if (dragging && event.pointerId === dragging.id) {
      dragging.want = s;
      dragSeek();
      wake();
    }
    showTip(s);
  });
  function endDrag(event) {
    if (!dragging || event.pointerId !== dragging.id) return;
    const d = dragging;
    clearInterval(d.timer);
    dragging = null;
    if (event.type === 'pointerup') d.want = scrubSeconds(event);
    if (d.want !== d.asked || Module._retrace_seeking() !== 0) Module._retrace_seek(d.want);
    if (!d.wasPaused) Module._retrace_play();
    if (event.pointerType !== 'mouse') tip.hidden = true;
    wake();
  }
  scrub.addEventListener('pointerup', endDrag);
  scrub.addEventListener('pointercancel', endDrag);
  scrub.addEventListener('pointerleave', () => { if (!dragging) tip.hidden = true; });
  // Keeps a touch drag on the bar from scrolling the page.
  scrub.addEventListener('touchstart', (event) => event.preventDefault(), { passive: false });

  // Media keys and the system's player controls.
  const media = navigator.mediaSession;
  let mediaPaused = null;
  function mediaState(still) {
    if (!media || still === mediaPaused) return;
    mediaPaused = still;
    media.playbackState = still ? 'paused' : 'playing';
    if (map && media.setPositionState) {
      try {
        media.setPositionState({ duration: map.length, position: Math.min(shown.seconds, map.length), playbackRate: 1 });
      } catch (e) { /* an old browser's stricter checks */ }
    }
  }
  function setUpMediaSession() {
    if (!media) return;
    try {
      media.metadata = new MediaMetadata({ title: 'retrace', artist: 'retrace', album: 'the show',
        artwork: [{ src: 'icon-256.png', sizes: '256x256', type: 'image/png' }] });
    } catch (e) { /* no MediaMetadata */ }
    const handlers = {
      play: () => { if (standing()) pressKey(' '); },
      pause: () => { if (!standing()) pressKey(' '); },
      seekbackward: (d) => seekTo(Math.max(0, shown.seconds - ((d && d.seekOffset) || 5))),
      seekforward: (d) => seekTo(shown.seconds + ((d && d.seekOffset) || 5)),
      seekto: (d) => seekTo(d.seekTime),
      previoustrack: () => pressKey('PageUp'),
      nexttrack: () => pressKey('PageDown'),
    };
    for (const [action, handler] of Object.entries(handlers)) {
      try { media.setActionHandler(action, handler); } catch (e) { /* not supported here */ }
    }
  }

  // Failures, said plainly: what went wrong and what to do about it.
  function fail(text) {
    $('problem').textContent = text;
    $('problem').hidden = false;
    $('loading').hidden = true;
    $('start').hidden = true;
    $('start-screen').hidden = false;
    $('start-screen').classList.add('failed');
    window.retrace.problem = text;
  }
  const missing = (file, status) => `${file} is missing on the server (HTTP ${status}). ` +
    'Copy the whole page folder (scripts/retrace.sh web builds it) and serve it again.';
  const unreachable = (file) => `${file} could not be loaded: the server did not answer. ` +
    'Check that it is still running, then reload the page.';

  async function start() {
    $('start').disabled = true;
    try {
      audio = new AudioContext({ sampleRate: RATE, latencyHint: 'interactive' });
      await audio.audioWorklet.addModule(WORKLET);
    } catch (e) {
      fail(`The sound could not be started: ${WORKLET} did not load as an audio worklet (${e.message || e}). ` +
        'Reload the page; if it persists, the page folder is incomplete.');
      return;
    }
    sound = new AudioWorkletNode(audio, 'retrace-sound', { numberOfInputs: 0, outputChannelCount: [2] });
    gain = audio.createGain();
    gain.gain.value = settings.muted ? 0 : settings.volume;
    sound.connect(gain).connect(audio.destination);
    sound.port.onmessage = (event) => {
      const m = event.data;
      underruns = m.underruns;
      if (m.epoch !== epoch) return;
      if (m.position >= report.position || !m.running) report = { position: m.position, time: m.time, running: m.running };
      // The sound stops a little past where the pause found the estimate: the
      // clock moves up to it, and the picture must follow, or the frame shown
      // would be one before the one Copy link, Save frame and the status name.
      if (!m.running) wake();
    };
    await audio.resume();
    $('start-screen').hidden = true;
    started = true;
    setUpMediaSession();
    Module.callMain([]);
    const target = linkTarget();
    if (target !== null && target > 0) Module._retrace_seek(target);
    $('play').focus();
    wake();
  }
  $('start').addEventListener('click', start);

  // Loading: the checks that need no download, then the program with its
  // progress, then the program's start-up (the map of the show).
  function showProgress(done, total) {
    const kb = (n) => Math.round(n / 1024) + ' KB';
    if (total > 0) {
      $('load-bar').max = total;
      $('load-bar').value = done;
      $('load-text').textContent = `Loading the show: ${kb(done)} of ${kb(total)}`;
    } else {
      $('load-text').textContent = `Loading the show: ${kb(done)}`;
    }
  }
  async function fetchWithProgress(file) {
    let response;
    try {
      response = await fetch(file);
    } catch (e) {
      throw new Error(unreachable(file));
    }
    if (!response.ok) throw new Error(missing(file, response.status));
    const total = Number(response.headers.get('Content-Length')) || 0;
    if (!response.body || !response.body.getReader) return new Uint8Array(await response.arrayBuffer());
    const reader = response.body.getReader();
    const parts = [];
    let done = 0;
    for (;;) {
      const { done: finished, value } = await reader.read();
      if (finished) break;
      parts.push(value);
      done += value.length;
      showProgress(done, total);
    }
    const bytes = new Uint8Array(done);
    let at = 0;
    for (const p of parts) {
      bytes.set(p, at);
      at += p.length;
    }
    return bytes;
  }
  async function load() {
    if (location.protocol === 'file:') {
      fail('This page cannot run from a file on disk: the browser does not let it load its program and its sound ' +
        'from there. Serve the folder from a web server (scripts/retrace.sh web --serve) and open ' +
        'http://127.0.0.1:8070/ instead.');
      return;
    }
    if (!window.isSecureContext) {
      fail('The show\'s sound needs a secure page, and this one is not: serve it over https, or open it from ' +
        'localhost (http://127.0.0.1/ or http://localhost/) on the machine that serves it.');
      return;
    }
    if (!window.AudioContext || !window.AudioWorkletNode || !window.WebAssembly) {
      fail('This browser lacks what the show needs (WebAssembly and audio worklets for its sound and clock). ' +
        'Open the page in a current browser.');
      return;
    }
    let wasm;
    try {
      const worklet = fetch(WORKLET).then((r) => {
        if (!r.ok) throw new Error(missing(WORKLET, r.status));
      }, () => { throw new Error(unreachable(WORKLET)); });
      worklet.catch(() => {});  // looked at below, after the program's download
      wasm = await fetchWithProgress(WASM);
      await worklet;
    } catch (e) {
      fail(e.message);
      return;
    }
    $('load-text').textContent = 'Starting the program…';
    Module.wasmBinary = wasm;
    const script = document.createElement('script');
    script.src = PROGRAM;
    script.onerror = () => fetch(PROGRAM).then(
      (r) => fail(r.ok ? `${PROGRAM} did not load. Reload the page.` : missing(PROGRAM, r.status)),
      () => fail(unreachable(PROGRAM)));
    document.body.appendChild(script);
  }

  window.Module = {
    retraceHost: host,
    print: (text) => console.log(text),
    printErr: (text) => console.warn(text),
    onAbort(what) {
      console.error('retrace: the program stopped:', what);
      if (!started) {
        fail(`${WASM} could not be started: it is damaged or belongs to another build of the page. ` +
          'Rebuild the page (scripts/retrace.sh web) and serve all of its files together.');
      } else {
        fail('The show stopped with an error in its program. Reload the page to play it again.');
      }
    },
    onRuntimeInitialized() {
      buildMap();
      layout();
      $('loading').hidden = true;
      const target = linkTarget();
      $('start').textContent = target !== null && target > 0 ? `Start the show at ${formatTime(target)}` : 'Start the show';
      $('start').disabled = false;
      $('start').focus();
    },
  };

  // Installable, and playing offline once visited.
  if ('serviceWorker' in navigator && window.isSecureContext && location.protocol !== 'file:') {
    navigator.serviceWorker.register('retrace-sw.js').catch((e) => console.warn('no offline copy:', e.message));
  }

  window.retrace = {
    status() {
      if (!started) return { frame: 0, seconds: 0, slot: 0, paused: false, ended: false, console: '', underruns: 0 };
      return {
        frame: Module._retrace_status_frame(),
        seconds: Module._retrace_status_seconds(),
        slot: Module._retrace_status_slot(),
        paused: paused(),
        ended: ended(),
        clock: clockSeconds(),
        landed,
        console: Module.UTF8ToString(Module._retrace_console()),
        underruns,
      };
    },
    play: () => { if (started) { Module._retrace_play(); wake(); } },
    pause: () => { if (started) { Module._retrace_pause(); wake(); } },
    seek: (seconds) => seekTo(Number(seconds) || 0),
    // The frame the study panels show and the music's place in it, or null while they are hidden.
    study: () => (started && studyShown ? {
      frame: Module._retrace_study_frame(),
      order: Module._retrace_study_music(0),
      row: Module._retrace_study_music(1),
      tick: Module._retrace_study_music(2),
      width: $('study').width,
      height: $('study').height,
    } : null),
    map: () => map,
    // Whether an animation frame is asked for (a standing page asks for none), and the audio context's state.
    drawing: () => drawScheduled,
    audio: () => (audio ? audio.state : 'none'),
    settings: () => ({ ...settings }),
    problem: null,
  };

  layout();
  load();
})();
