// The page in headless Chromium (Debian's chromium, driven by playwright-core),
// used as people use it: real key presses, clicks, taps, drags and focus, at a
// desktop size and on a phone held both ways. Each case starts from a fresh
// page; the figures (CPU at rest and playing, seek latency, the longest busy
// stretch of the main thread) are printed.
//   node page_test.js WEB_BUILD_DIR NATIVE_RETRACE [SCREENSHOT_DIR] [CASE...]
// Exit status 77 (skipped) where chromium or playwright-core is missing.
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const { execFileSync } = require('child_process');

const [webDir, nativeRetrace, screenshotDir, ...only] = process.argv.slice(2);
const { chromiumPath, requireChromium, browserArgs, serve, failures, check, sleep, pngPixels } =
  require(path.join(__dirname, 'browser_rig.js'));
const chromium = requireChromium(webDir);
const FPS = 70.086;

// CPU seconds used so far by every process below this one (the browser's).
function childrenCpuSeconds() {
  const parent = new Map();
  const ticks = new Map();
  for (const pid of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(pid)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      parent.set(pid, fields[1]);
      ticks.set(pid, Number(fields[11]) + Number(fields[12]));
    } catch (e) {
      // gone meanwhile
    }
  }
  const me = String(process.pid);
  let total = 0;
  for (const [pid, t] of ticks) {
    for (let p = parent.get(pid); p && p !== '0'; p = parent.get(p)) {
      if (p === me) {
        total += t;
        break;
      }
    }
  }
  return total / 100;  // clock ticks (USER_HZ = 100)
}
async function cpuShare(seconds) {
  const c0 = childrenCpuSeconds();
  const t0 = Date.now();
  await sleep(seconds * 1000);
  return (childrenCpuSeconds() - c0) / ((Date.now() - t0) / 1000);
}

// In every page: when the last key or pointer press came, and the main
// thread's long tasks (the browser reports those over 50 ms).
function pageProbe() {
  window.__input = 0;
  for (const type of ['keydown', 'pointerdown', 'pointermove', 'pointerup']) {
    document.addEventListener(type, () => { window.__input = performance.now(); }, true);
  }
  window.__longest = 0;
  try {
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) window.__longest = Math.max(window.__longest, e.duration);
    }).observe({ type: 'longtask', buffered: false });
  } catch (e) {
    // no long task reports here
  }
}

let browser;
let port;
let origin;
async function openPage(options = {}, url = origin) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, ...options });
  await context.addInitScript(pageProbe);
  const page = await context.newPage();
  page.on('pageerror', (e) => console.log('page error: ' + e.message));
  await page.goto(url);
  return { context, page };
}
const status = (page) => page.evaluate(() => window.retrace.status());
async function startShow(page, how = 'click') {
  await page.waitForSelector('#start:not([disabled])', { timeout: 60000 });
  if (how === 'tap') await page.tap('#start'); else await page.click('#start');
  await page.waitForFunction(() => window.retrace.status().frame > 0, null, { timeout: 30000 });
}
// Playing steadily from about `seconds` on.
async function playFrom(page, seconds) {
  await page.evaluate((s) => { window.retrace.seek(s); window.retrace.play(); }, seconds);
  await page.waitForFunction((s) => {
    const st = window.retrace.status();
    return !st.paused && st.seconds >= s + 0.3;
  }, seconds, { timeout: 30000 });
}
// Waits in the page until the frame shown is within `tolerance` of `target`,
// and says how long after the last key or pointer press it got there.
function landing(page, target, tolerance = 0.1, timeout = 5000) {
  return page.evaluate(({ target, tolerance, timeout }) => new Promise((resolve) => {
    const t0 = performance.now();
    const look = () => {
      const s = window.retrace.status().seconds;
      if (Math.abs(s - target) <= tolerance) resolve({ ms: performance.now() - window.__input, seconds: s });
      else if (performance.now() - t0 > timeout) resolve({ ms: Infinity, seconds: s });
      else requestAnimationFrame(look);
    };
    look();
  }), { target, tolerance, timeout });
}
// The show goes on: the clock moves about a second in a second.
async function goesOn(page) {
  const a = await status(page);
  await sleep(1000);
  const b = await status(page);
  return { moved: b.clock - a.clock, ok: !b.paused && b.clock - a.clock > 0.7 && b.clock - a.clock < 1.3 };
}

async function canvasPixels(page) {
  return page.evaluate(() => Array.from(document.getElementById('screen').getContext('2d')
    .getImageData(0, 0, 320, 200).data));
}
function headlessFrame(frame) {
  const frames = fs.mkdtempSync(path.join(os.tmpdir(), 'retrace-frames-'));
  execFileSync(nativeRetrace, ['--frames', frames, '--frames-range', `${frame}:${frame}`], { stdio: 'ignore' });
  const png = fs.readFileSync(path.join(frames, `frame-${String(frame).padStart(6, '0')}.png`));
  fs.rmSync(frames, { recursive: true, force: true });
  return png;
}
const differing = (a, b) => {
  let n = 0;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) n++;
  return n;
};
async function shoot(page, name) {
  if (!screenshotDir) return;
  fs.mkdirSync(screenshotDir, { recursive: true });
  await page.screenshot({ path: path.join(screenshotDir, name), scale: 'css' });
  console.log(`     screenshot ${path.join(screenshotDir, name)}`);
}

// The relative luminance of a CSS colour, for contrast ratios.
function luminance(css) {
  const [r, g, b] = css.match(/\d+(\.\d+)?/g).slice(0, 3).map(Number).map((v) => {
    const c = v / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}
const contrast = (a, b) => {
  const [x, y] = [luminance(a), luminance(b)].sort((p, q) => q - p);
  return (x + 0.05) / (y + 0.05);
};

const cases = {};

// Playing: the retrace rate, no underruns, the canvas the very headless
// frame, Save frame, the overlay on O, pause, seek, a hidden page, the keys,
// ESC; and the CPU used before the start, paused and playing.
cases.desktop = async () => {
  const { context, page } = await openPage();
  try {
    await page.waitForSelector('#start:not([disabled])', { timeout: 60000 });
    const ready = await page.evaluate(() => performance.now());
    const bytes = await page.evaluate(() => performance.getEntriesByType('resource').concat(performance.getEntriesByType('navigation'))
      .reduce((sum, e) => sum + (e.transferSize || e.encodedBodySize || 0), 0));
    console.log(`     ready to start ${(ready / 1000).toFixed(2)} s after the navigation, ${Math.round(bytes / 1024)} KB loaded`);
    await sleep(1000);
    const before = await cpuShare(5);
    const drawingBefore = await page.evaluate(() => window.retrace.drawing());
    check(before < 0.03 && !drawingBefore, `before the start: ${(before * 100).toFixed(1)}% of a core, drawing ${drawingBefore}`);
    await shoot(page, 'web-start.png');
    await startShow(page);

    const busy0 = await page.evaluate(() => Module._retrace_busy_seconds());
    const a = await status(page);
    const t0 = Date.now();
    const playing = await cpuShare(10);
    const b = await status(page);
    const wall = (Date.now() - t0) / 1000;
    const busy = ((await page.evaluate(() => Module._retrace_busy_seconds())) - busy0) / wall;
    const rate = (b.frame - a.frame) / wall;
    check(rate >= 67 && rate <= 73, `frames advance ${rate.toFixed(2)} per second (70 ± 3)`);
    check(b.underruns === 0, `no underruns (${b.underruns})`);
    console.log(`     CPU while playing: the browser's processes ${(playing * 100).toFixed(1)}% of one core, ` +
      `of which the program between its waits ${(busy * 100).toFixed(1)}%`);

    // At 20 s, paused by Space: the canvas holds exactly the headless host's frame of that instant.
    await page.waitForFunction(() => window.retrace.status().seconds >= 20, null, { timeout: 30000 });
    await page.keyboard.press(' ');
    await sleep(600);
    const still = await status(page);
    const expected = (await pngPixels(page, headlessFrame(still.frame))).data;
    const shown = await canvasPixels(page);
    const map = await page.evaluate(() => window.retrace.map());
    check(differing(expected, shown) === 0 && still.seconds >= 20 && still.seconds < 21,
      `canvas at ${still.seconds.toFixed(2)} s is headless frame ${still.frame} (${map.slots[still.slot].name}), ` +
      `${differing(expected, shown)} values differ`);
    const playLabel = await page.getAttribute('#play', 'aria-label');
    check(playLabel === 'Play', `paused: the play button is named "${playLabel}"`);
    await shoot(page, 'web-page.png');

    await sleep(1000);  // the screenshot's own work done, the audio asleep
    const paused = await cpuShare(5);
    const drawingPaused = await page.evaluate(() => window.retrace.drawing());
    check(paused < 0.03 && !drawingPaused, `paused: ${(paused * 100).toFixed(1)}% of a core, drawing ${drawingPaused}`);
    console.log(`     CPU: before the start ${(before * 100).toFixed(1)}%, paused ${(paused * 100).toFixed(1)}%, ` +
      `playing ${(playing * 100).toFixed(1)}% of one core`);
    const later = await status(page);
    check(later.paused && later.frame === still.frame, `paused: frame ${still.frame} then ${later.frame}`);

    // O: the overlay over the picture, never in it.
    await page.keyboard.press('o');
    await sleep(300);
    const overlay = await page.evaluate(() => {
      const o = document.getElementById('overlay');
      return { shown: !o.hidden, width: o.width, height: o.height };
    });
    const overDrawn = differing(expected, await canvasPixels(page));
    check(overlay.shown && overlay.width > 100 && overDrawn === 0,
      `O: overlay ${overlay.width}x${overlay.height} shown, the picture unchanged (${overDrawn} values differ)`);
    await page.keyboard.press('o');

    // Save frame: a 320x200 PNG of the frame shown, named by its show time.
    const [download] = await Promise.all([page.waitForEvent('download', { timeout: 10000 }), page.click('#save')]);
    const saved = await pngPixels(page, fs.readFileSync(await download.path()));
    check(download.suggestedFilename() === `retrace-${still.seconds.toFixed(3).padStart(7, '0')}.png` &&
      saved.width === 320 && saved.height === 200 && differing(expected, saved.data) === 0,
      `Save frame: ${download.suggestedFilename()}, ${saved.width}x${saved.height}, ` +
      `${differing(expected, saved.data)} values differ from frame ${still.frame}`);

    // seek(60), then play(): on from 60 s.
    await page.evaluate(() => window.retrace.seek(60));
    await page.waitForFunction(() => Math.abs(window.retrace.status().seconds - 60) < 0.05, null, { timeout: 30000 });
    await page.evaluate(() => window.retrace.play());
    await sleep(2000);
    const on = await status(page);
    const at60 = Math.round(60 * FPS);
    check(on.seconds > 61.5 && on.seconds < 62.5 && on.frame > at60 + 100 && on.frame < at60 + 175,
      `seek(60), play(), 2 s: at ${on.seconds.toFixed(2)} s, frame ${on.frame}`);
    check(on.underruns === 0, `no underruns after the seek (${on.underruns})`);

    // A hidden page pauses, draws nothing and goes on where it was, without a gap in the sound.
    const setVisibility = (state) => page.evaluate((v) => {
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => v });
      document.dispatchEvent(new Event('visibilitychange'));
    }, state);
    await setVisibility('hidden');
    const hidden = await status(page);
    const hiddenCpu = await cpuShare(2);
    const stillHidden = await status(page);
    await setVisibility('visible');
    await sleep(1000);
    const shownAgain = await status(page);
    check(stillHidden.paused && stillHidden.frame === hidden.frame &&
      Math.abs(stillHidden.seconds - hidden.seconds) < 0.05 && hiddenCpu < 0.05,
      `hidden: paused at frame ${hidden.frame} (${hidden.seconds.toFixed(2)} s), frame ${stillHidden.frame} ` +
      `(${stillHidden.seconds.toFixed(2)} s) 2 s later, ${(hiddenCpu * 100).toFixed(1)}% of a core`);
    check(!shownAgain.paused && shownAgain.seconds - stillHidden.seconds > 0.8 &&
      shownAgain.seconds - stillHidden.seconds < 1.2 && shownAgain.underruns === 0,
      `shown again: on from there, ${(shownAgain.seconds - stillHidden.seconds).toFixed(2)} s in 1 s, ` +
      `${shownAgain.underruns} underruns`);

    // Space pauses, '.' steps one frame, Page Down goes to the next scene (still paused).
    await page.evaluate(() => document.activeElement.blur());
    await page.keyboard.press(' ');
    await sleep(300);
    const spaced = await status(page);
    await page.keyboard.press('.');
    await sleep(300);
    const stepped = await status(page);
    check(spaced.paused && stepped.paused && stepped.frame === spaced.frame + 1,
      `Space, then '.': paused at frame ${spaced.frame}, then ${stepped.frame}`);
    await page.keyboard.press('PageDown');
    await page.waitForFunction((slot) => window.retrace.status().slot === slot, spaced.slot + 1, { timeout: 10000 })
      .catch(() => {});
    const next = await status(page);
    const wanted = map.slots[spaced.slot + 1].start;
    check(next.slot === spaced.slot + 1 && next.paused && next.seconds >= wanted && next.seconds < wanted + 0.02,
      `Page Down: slot ${spaced.slot} to ${next.slot} (${map.slots[next.slot].name}) at ${next.seconds.toFixed(3)} s, paused`);
    await page.keyboard.press(' ');

    // ESC ends the show with the abort line; the clock and the button stop with it.
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => window.retrace.status().ended, null, { timeout: 10000 }).catch(() => {});
    await sleep(800);
    const end = await status(page);
    await sleep(1000);
    const after = await status(page);
    check(end.ended && end.console.includes('.fuck you') && after.clock === end.clock,
      `ESC: ended ${end.ended}, the clock stands at ${end.clock.toFixed(2)} s (then ${after.clock.toFixed(2)} s), ` +
      `console ends ${JSON.stringify(end.console.slice(-12))}`);
  } finally {
    await context.close();
  }
};

// The end: the clock stops at the length and the button shows play; Space,
// the play button, Home and the scrub bar each play the show again; the
// loop plays it round by itself.
cases.end = async () => {
  const { context, page } = await openPage();
  try {
    await startShow(page);
    const length = (await page.evaluate(() => window.retrace.map())).length;
    const toTheEnd = async () => {
      await playFrom(page, length - 1.2);
      await page.waitForFunction(() => window.retrace.status().ended, null, { timeout: 10000 });
      await sleep(1500);
    };
    await toTheEnd();
    const over = await status(page);
    await sleep(1000);
    const stillOver = await status(page);
    const label = await page.getAttribute('#play', 'aria-label');
    const time = await page.textContent('#time');
    check(over.clock <= length + 0.05 && stillOver.clock === over.clock && label === "Play" && !(await page.evaluate(() => window.retrace.drawing())),
      `the end: the clock stops at ${over.clock.toFixed(2)} s of ${length.toFixed(2)} ("${time}"), ` +
      `the button is "${label}"`);
    const ways = [
      ['Space', () => page.keyboard.press(' '), 0],
      ['the play button', () => page.click('#play'), 0],
      ['Home', () => page.keyboard.press('Home'), 0],
      ['the scrub bar at 25%', async () => {
        const box = await page.locator('#scrub').boundingBox();
        await page.mouse.click(box.x + box.width * 0.25, box.y + box.height / 2);
      }, length * 0.25],
    ];
    for (const [name, act, from] of ways) {
      if (!(await status(page)).ended) await toTheEnd();
      await page.focus('#scrub').catch(() => {});
      await page.evaluate(() => document.activeElement.blur());
      await act();
      const land = await landing(page, from, 0.6, 8000);
      const on = await goesOn(page);
      check(land.ms < 8000 && on.ok, `after the end, ${name} plays again from ${land.seconds.toFixed(2)} s ` +
        `(moved ${on.moved.toFixed(2)} s in 1 s)`);
    }
    await page.click('#loop');
    await playFrom(page, length - 1.2);
    await page.waitForFunction(() => window.retrace.status().ended, null, { timeout: 10000 });
    const round = await page.waitForFunction(() => {
      const s = window.retrace.status();
      return !s.ended && s.clock < 2 && s.clock > 0.2;
    }, null, { timeout: 10000 }).then(() => true, () => false);
    check(round && (await page.getAttribute('#loop', 'aria-pressed')) === 'true', `the loop plays the show round: ${round}`);
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => window.retrace.status().ended, null, { timeout: 10000 });
    await sleep(1500);
    check((await status(page)).ended, 'with the loop on, ESC still ends the show');
  } finally {
    await context.close();
  }
};

// Backward seeks while playing, by real keys and pointer presses: each lands
// within 1.5 s and the show goes on from there. The scrub bar follows a drag
// live and seeks on release, even off the bar. The seek latency and the main
// thread's longest busy stretch are printed.
cases.seeks = async () => {
  const { context, page } = await openPage();
  try {
    await startShow(page);
    const map = await page.evaluate(() => window.retrace.map());
    const bar = await page.locator('#scrub').boundingBox();
    const barX = (s) => bar.x + (bar.width * s) / map.length;
    const barY = bar.y + bar.height / 2;
    const latencies = [];
    await page.evaluate(() => { window.__longest = 0; });
    const ways = [
      ['Left', 35, async () => page.keyboard.press('ArrowLeft'), (st) => st.seconds - 5],
      ['Page Up', 35, async () => page.keyboard.press('PageUp'), (st) => map.slots[Math.max(0, st.slot - 1)].start],
      ['Home', 15, async () => page.keyboard.press('Home'), () => 0],
      ['a click on the bar', 40, async () => page.mouse.click(barX(12), barY), () => 12],
      ['a click on the play button, then Left', 30, async () => {
        await page.click('#play');
        await page.click('#play');
        await page.keyboard.press('ArrowLeft');
      }, (st) => st.seconds - 5],
    ];
    for (const [name, from, act, target] of ways) {
      await playFrom(page, from);
      await sleep(800);
      const st = await status(page);
      const want = target(st);
      await act();
      const land = await landing(page, want, want === 0 ? 1.2 : 0.15, 5000);
      const on = await goesOn(page);
      latencies.push(land.ms);
      check(land.ms <= 1500 && on.ok, `${name} at ${st.seconds.toFixed(1)} s while playing: ` +
        `at ${land.seconds.toFixed(2)} s (${want.toFixed(2)} wanted) after ${land.ms.toFixed(0)} ms, ` +
        `then ${on.moved.toFixed(2)} s in 1 s`);
    }

    // A drag from 50 s to 65 s: the frame under the pointer shows as the drag goes on.
    await playFrom(page, 45);
    await page.mouse.move(barX(50), barY);
    await page.mouse.down();
    const follow = [];
    for (const s of [52, 55, 58, 61, 65]) {
      await page.mouse.move(barX(s), barY, { steps: 3 });
      const land = await landing(page, s, 0.35, 3000);
      follow.push(land.ms);
    }
    // Released off the bar, well below it: still a seek, and playing on as before.
    await page.mouse.move(barX(70), barY + 150, { steps: 3 });
    await page.mouse.up();
    const released = await landing(page, 70, 0.35, 3000);
    const on = await goesOn(page);
    follow.sort((x, y) => x - y);
    // A refresh or two (at 60 Hz), and the few milliseconds the probe itself takes to look;
    // on a loaded machine one look may miss a refresh more.
    check(follow[2] <= 40 && follow[follow.length - 1] <= 70, `a drag follows the pointer: the frame under it shown after ` +
      `${follow.map((x) => x.toFixed(0)).join(', ')} ms`);
    check(released.ms < 1500 && on.ok, `released off the bar at 70 s: at ${released.seconds.toFixed(2)} s after ` +
      `${released.ms.toFixed(0)} ms, playing on (${on.moved.toFixed(2)} s in 1 s)`);

    // Paused, a drag leaves the show paused.
    await page.keyboard.press(' ');
    await page.mouse.move(barX(20), barY);
    await page.mouse.down();
    await page.mouse.move(barX(24), barY, { steps: 4 });
    await page.mouse.up();
    const pausedLand = await landing(page, 24, 0.35, 3000);
    await sleep(800);
    const stays = await status(page);
    check(pausedLand.ms < 3000 && stays.paused && Math.abs(stays.seconds - pausedLand.seconds) < 0.01,
      `a drag while paused lands at ${pausedLand.seconds.toFixed(2)} s and stays paused`);

    latencies.sort((x, y) => x - y);
    const longest = await page.evaluate(() => window.__longest);
    console.log(`     seek latency while playing: median ${latencies[latencies.length >> 1].toFixed(0)} ms, ` +
      `longest ${latencies[latencies.length - 1].toFixed(0)} ms; drag: median ${follow[follow.length >> 1].toFixed(0)} ms; ` +
      `the main thread's longest busy stretch: ${longest > 0 ? longest.toFixed(0) + ' ms' : 'no task over 50 ms'}`);
  } finally {
    await context.close();
  }
};

// Reduced flashing: on, the picture shown changes its mean brightness by at
// most a tenth of full scale between shown frames where the show flashes;
// Save frame still gives the exact frame. It is on by default when the
// browser asks for reduced motion, and the start screen warns of flashing.
cases.flashing = async () => {
  const sample = (page, seconds) => page.evaluate((ms) => new Promise((resolve) => {
    const c = document.getElementById('screen').getContext('2d');
    let last = -1;
    let largest = 0;
    let frames = 0;
    const t0 = performance.now();
    const look = () => {
      const d = c.getImageData(0, 0, 320, 200).data;
      let sum = 0;
      for (let i = 0; i < d.length; i += 4) sum += 0.2126 * d[i] + 0.7152 * d[i + 1] + 0.0722 * d[i + 2];
      const luma = sum / 64000 / 255;
      if (last >= 0 && luma !== last) {
        largest = Math.max(largest, Math.abs(luma - last));
        frames++;
      }
      last = luma;
      if (performance.now() - t0 < ms) requestAnimationFrame(look); else resolve({ largest, frames });
    };
    look();
  }), seconds * 1000);

  {
    const { context, page } = await openPage({ reducedMotion: 'reduce' });
    try {
      await page.waitForSelector('#start:not([disabled])', { timeout: 60000 });
      const warning = await page.textContent('#warning');
      const checked = await page.isChecked('#reduce-start');
      check(/flash/i.test(warning) && checked, `reduced motion asked for: the start screen warns ` +
        `(${JSON.stringify(warning.slice(0, 40))}…) and Reduce flashing is on`);
      await startShow(page);
      await playFrom(page, 80);
      const on = await sample(page, 3.3);
      check(on.largest <= 0.1 + 1e-3 && on.frames > 100, `reduced, 80-83.3 s: the largest step in brightness ` +
        `${on.largest.toFixed(3)} over ${on.frames} changes`);
      await page.keyboard.press(' ');
      await sleep(500);
      const still = await status(page);
      const expected = (await pngPixels(page, headlessFrame(still.frame))).data;
      const [download] = await Promise.all([page.waitForEvent('download', { timeout: 10000 }), page.click('#save')]);
      const saved = await pngPixels(page, fs.readFileSync(await download.path()));
      check(differing(expected, saved.data) === 0, `reduced: Save frame at ${still.seconds.toFixed(2)} s is the exact ` +
        `frame ${still.frame} (${differing(expected, saved.data)} values differ)`);
      // Off again (by the control bar's button): the picture shown is the exact frame at once.
      await page.click('#reduce');
      await sleep(300);
      const exact = differing(expected, await canvasPixels(page));
      check(exact === 0 && (await page.getAttribute('#reduce', 'aria-pressed')) === 'false',
        `reduce flashing off: the canvas is the exact frame (${exact} values differ)`);
      await playFrom(page, 80);
      const off = await sample(page, 3.3);
      check(off.largest > 0.3, `not reduced, 80-83.3 s: the show itself steps by up to ${off.largest.toFixed(3)}`);
    } finally {
      await context.close();
    }
  }
  const { context, page } = await openPage();
  try {
    await page.waitForSelector('#start:not([disabled])', { timeout: 60000 });
    check(!(await page.isChecked('#reduce-start')), 'no reduced motion asked for: Reduce flashing starts off');
  } finally {
    await context.close();
  }
};

// Keyboard and screen readers: Tab walks the controls with a visible focus;
// Space on a focused button presses it; the scrub bar is a slider with its
// value in words; M, F, ? and O; the browser's own shortcuts are left alone;
// the track stands out from the page; the media session follows the show.
cases.keyboard = async () => {
  const { context, page } = await openPage();
  try {
    await startShow(page);
    const reached = [];
    let outlined = true;
    for (let i = 0; i < 14; i++) {
      await page.keyboard.press('Tab');
      const f = await page.evaluate(() => {
        const e = document.activeElement;
        const style = getComputedStyle(e);
        return { id: e.id || e.tagName, outline: style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) >= 2 };
      });
      reached.push(f.id);
      if (['play', 'scrub', 'mute', 'fullscreen'].includes(f.id)) outlined = outlined && f.outline;
    }
    const wanted = ['play', 'scrub', 'loop', 'mute', 'volume', 'reduce', 'copy-link', 'save', 'fullscreen', 'show-help', 'show-about'];
    check(wanted.every((id) => reached.includes(id)) && outlined && !(await status(page)).paused,
      `Tab walks ${reached.join(' ')}, each with a visible focus, and the show plays on`);

    const names = await page.evaluate(() => Array.from(document.querySelectorAll('#controls button, #controls [role=slider], #controls input'))
      .map((e) => e.getAttribute('aria-label') || e.textContent.trim()));
    check(names.every((n) => /^[A-Za-z][A-Za-z ]+$/.test(n)), `every control has a name in words: ${names.join(', ')}`);

    await page.focus('#mute');
    await page.keyboard.press(' ');
    await sleep(200);
    const pressed = await page.getAttribute('#mute', 'aria-pressed');
    const stillPlaying = !(await status(page)).paused;
    check(pressed === 'true' && stillPlaying, `Space on the focused Mute presses it (pressed ${pressed}), the show plays on`);
    await page.keyboard.press('Enter');
    await page.evaluate(() => document.activeElement.blur());
    await page.keyboard.press('m');
    const byM = await page.getAttribute('#mute', 'aria-pressed');
    await page.keyboard.press('m');
    check(byM === 'true' && (await page.getAttribute('#mute', 'aria-pressed')) === 'false', 'M mutes and unmutes');

    // The slider: the arrow keys move it, and its value is said in words.
    await playFrom(page, 30);
    await page.focus('#scrub');
    const before = await status(page);
    await page.keyboard.press('ArrowRight');
    const moved = await landing(page, before.seconds + 5, 0.3, 3000);
    await sleep(1200);
    const role = await page.getAttribute('#scrub', 'role');
    const text = await page.getAttribute('#scrub', 'aria-valuetext');
    const now = Number(await page.getAttribute('#scrub', 'aria-valuenow'));
    check(role === 'slider' && moved.ms < 3000 && /\d+ seconds? of 1 minute 26 seconds, /.test(text) &&
      Math.abs(now - (await status(page)).seconds) < 1.5,
      `the focused slider moves by Right to ${moved.seconds.toFixed(1)} s; its value "${text}" (${now})`);

    // Alt+Left is the browser's Back, never 5 s back; Ctrl+R, Ctrl+L and the like are left alone too.
    const a = await status(page);
    await page.keyboard.press('Alt+ArrowLeft');
    await sleep(600);
    const b = await status(page);
    check(b.seconds > a.seconds && page.url().startsWith(origin), `Alt+Left leaves the show alone (${a.seconds.toFixed(2)} s, then ${b.seconds.toFixed(2)} s)`);

    // The shuttle's K and L, and ',' one frame back (the very headless frame of its number).
    await page.evaluate(() => document.activeElement.blur());
    await page.keyboard.press('k');
    await sleep(400);
    const k = await status(page);
    await page.keyboard.press(',');
    await page.waitForFunction((f) => window.retrace.status().frame === f, k.frame - 1, { timeout: 3000 }).catch(() => {});
    await sleep(200);
    const back = await status(page);
    const backPixels = (await pngPixels(page, headlessFrame(k.frame - 1))).data;
    const backDiffer = differing(backPixels, await canvasPixels(page));
    await page.keyboard.press('l');
    await sleep(800);
    const l = await status(page);
    check(k.paused && back.paused && back.frame === k.frame - 1 && backDiffer === 0 && !l.paused && l.frame > back.frame + 20,
      `K pauses at frame ${k.frame}, ',' shows frame ${back.frame} (${backDiffer} values differ from the headless one), ` +
      `L plays on (frame ${l.frame})`);

    // J plays backwards, every frame the headless one; K stops it there.
    await page.keyboard.press('j');
    await sleep(300);
    const j0 = await status(page);
    await sleep(700);
    const j1 = await status(page);
    await page.keyboard.press('k');
    await sleep(500);
    const jk = await status(page);
    const jPixels = (await pngPixels(page, headlessFrame(jk.frame))).data;
    const jDiffer = differing(jPixels, await canvasPixels(page));
    check(j1.frame < j0.frame - 20 && jk.paused && jk.frame <= j1.frame && jDiffer === 0,
      `J plays backwards (frame ${j0.frame}, then ${j1.frame} 0.7 s later), K stops at frame ${jk.frame} ` +
      `(${jDiffer} values differ from the headless one)`);
    await page.keyboard.press(' ');

    await page.keyboard.press('?');
    const helpOpen = await page.evaluate(() => document.getElementById('help').open);
    const helpText = await page.textContent('#key-list');
    await page.keyboard.press('Escape');
    await sleep(300);
    const helpClosed = !(await page.evaluate(() => document.getElementById('help').open));
    check(helpOpen && /Space/.test(helpText) && /mute/.test(helpText) && helpClosed && !(await status(page)).ended,
      `? shows every key; Esc closes the list without ending the show`);

    await page.keyboard.press('f');
    await sleep(500);
    const full = await page.evaluate(() => document.fullscreenElement && document.fullscreenElement.id);
    await page.keyboard.press('f');
    await sleep(300);
    check(full === 'player', `F goes full screen (${full}) and back`);

    const colours = await page.evaluate(() => {
      const s = getComputedStyle(document.getElementById('scrub'));
      return { page: getComputedStyle(document.body).backgroundColor, border: s.borderTopColor,
        fill: getComputedStyle(document.getElementById('scrub-fill')).backgroundColor,
        button: getComputedStyle(document.getElementById('play')).borderTopColor };
    });
    const ratios = [contrast(colours.border, colours.page), contrast(colours.fill, colours.page), contrast(colours.button, colours.page)];
    check(ratios.every((r) => r >= 3), `contrast against the page: the track ${ratios[0].toFixed(2)}:1, ` +
      `its fill ${ratios[1].toFixed(2)}:1, a button's edge ${ratios[2].toFixed(2)}:1`);

    await page.keyboard.press(' ');
    await sleep(300);
    const mediaPaused = await page.evaluate(() => navigator.mediaSession.playbackState);
    await page.keyboard.press(' ');
    await sleep(300);
    const mediaPlaying = await page.evaluate(() => navigator.mediaSession.playbackState);
    check(mediaPaused === 'paused' && mediaPlaying === 'playing', `the media session follows: ${mediaPaused}, then ${mediaPlaying}`);

    // About: the scene list links to each scene's start.
    await page.click('#show-about');
    const scenes = await page.$$eval('#scene-list a', (links) => links.map((l) => l.getAttribute('href')));
    await page.waitForFunction(() => document.getElementById('music-form').naturalWidth > 0, null, { timeout: 5000 })
      .catch(() => {});
    const form = await page.evaluate(() => document.getElementById('music-form').naturalWidth);
    await shoot(page, 'web-about.png');
    await page.click('#scene-list li:nth-child(6) a');
    const map = await page.evaluate(() => window.retrace.map());
    const land = await landing(page, map.slots[5].start, 0.05, 5000);
    const closed = !(await page.evaluate(() => document.getElementById('about').open));
    check(scenes.length === map.slots.length && form > 0 && land.ms < 5000 && closed,
      `About: ${scenes.length} scenes linked, the music's form picture ${form} px wide; ` +
      `the sixth link lands at ${land.seconds.toFixed(2)} s (${map.slots[5].name})`);
  } finally {
    await context.close();
  }
};

// A phone, portrait and landscape: the picture as large as fits, every
// control on screen and large enough to tap, a tap on the picture pauses and
// plays, and the scrub bar drags by touch.
cases.phone = async () => {
  const phone = { viewport: { width: 390, height: 844 }, deviceScaleFactor: 3, isMobile: true, hasTouch: true };
  const { context, page } = await openPage(phone);
  try {
    await page.waitForSelector('#start:not([disabled])', { timeout: 60000 });
    await shoot(page, 'web-phone-start.png');
    await startShow(page, 'tap');
    const fits = async (w, h, minWidth) => {
      const picture = await page.locator('#screen').boundingBox();
      const controls = await page.$$eval('#controls button, #controls #scrub, #controls input', (list) =>
        list.map((e) => { const r = e.getBoundingClientRect(); return { id: e.id, x: r.x, y: r.y, w: r.width, h: r.height }; }));
      const off = controls.filter((c) => c.x < 0 || c.x + c.w > w || c.y < 0 || c.y + c.h > h);
      const small = controls.filter((c) => c.id !== 'scrub' && (c.h < 40 || c.w < 40));
      check(picture.width >= minWidth && picture.x >= 0 && picture.x + picture.width <= w && off.length === 0 &&
        small.length === 0, `${w}x${h}: the picture ${picture.width.toFixed(0)}x${picture.height.toFixed(0)}, ` +
        `off screen: ${off.map((c) => c.id).join(' ') || 'none'}, too small to tap: ${small.map((c) => c.id).join(' ') || 'none'}`);
    };
    await fits(390, 844, 360);
    await page.tap('#screen');
    await sleep(400);
    const tapped = await status(page);
    await page.tap('#screen');
    await sleep(600);
    const again = await status(page);
    check(tapped.paused && !again.paused, `a tap on the picture pauses (${tapped.paused}), another plays (${!again.paused})`);

    // A touch drag along the bar, then lifted: the show goes on from there.
    await playFrom(page, 10);
    await page.waitForFunction(() => window.retrace.status().seconds > 12, null, { timeout: 10000 });
    await shoot(page, 'web-phone-portrait.png');
    const map = await page.evaluate(() => window.retrace.map());
    const bar = await page.locator('#scrub').boundingBox();
    const x = (s) => bar.x + (bar.width * s) / map.length;
    const y = bar.y + bar.height / 2;
    const cdp = await context.newCDPSession(page);
    const touch = (type, px) => cdp.send('Input.dispatchTouchEvent', { type, touchPoints: px === null ? [] : [{ x: px, y }] });
    await touch('touchStart', x(30));
    for (const s of [33, 36, 40]) {
      await touch('touchMove', x(s));
      await sleep(150);
    }
    await touch('touchEnd', null);
    const land = await landing(page, 40, 0.4, 3000);
    const on = await goesOn(page);
    check(land.ms < 3000 && on.ok, `a touch drag to 40 s: at ${land.seconds.toFixed(2)} s, playing on (${on.moved.toFixed(2)} s in 1 s)`);

    await page.setViewportSize({ width: 844, height: 390 });
    await sleep(500);
    await fits(844, 390, 400);
    await shoot(page, 'web-phone-landscape.png');
  } finally {
    await context.close();
  }
};

// Links to a moment: #t= and #slot= start the show there; Copy link gives
// the link to the frame shown, and that link lands on that frame.
// Where a fresh page's show lands once it has gone to show time t: the
// instant its run began at (the first frame at or after t), and the status then.
const landedFrom = (page, t) => page.waitForFunction((t) => {
  const s = window.retrace.status();
  return s.landed >= t - 1e-9 && s.seconds >= s.landed ? s : null;
}, t, { timeout: 10000 }).then((h) => h.jsonValue());
cases.links = async () => {
  {
    const { context, page } = await openPage({}, origin + '#t=40.5');
    try {
      await page.waitForSelector('#start:not([disabled])', { timeout: 60000 });
      const label = await page.textContent('#start');
      await startShow(page);
      const first = await landedFrom(page, 40.5);
      check(first.landed - 40.5 < 1 / FPS && label.includes('0:40.5'),
        `#t=40.5: "${label}", the show starts at ${first.landed.toFixed(3)} s`);
    } finally {
      await context.close();
    }
  }
  const { context, page } = await openPage({ permissions: ['clipboard-read', 'clipboard-write'] }, origin + '#slot=7');
  try {
    await startShow(page);
    const map = await page.evaluate(() => window.retrace.map());
    const first = await landedFrom(page, map.slots[7].start);
    check(first.landed - map.slots[7].start < 1 / FPS && first.slot === 7,
      `#slot=7: the show starts at ${first.landed.toFixed(3)} s, ${map.slots[7].name} (${map.slots[7].start.toFixed(3)} s)`);
    await sleep(1500);
    await page.keyboard.press(' ');
    await sleep(400);
    const still = await status(page);
    await page.click('#copy-link');
    await sleep(300);
    const link = await page.evaluate(() => navigator.clipboard.readText());
    const t = Number(new URL(link).hash.replace('#t=', ''));
    const fresh = await openPage({}, link);
    try {
      await startShow(fresh.page);
      const landed = await landedFrom(fresh.page, t);
      check(link.startsWith(origin) && Math.abs(landed.landed - still.seconds) < 1e-9,
        `Copy link at frame ${still.frame} (${still.seconds.toFixed(6)} s): ${link.slice(origin.length)}, ` +
        `which starts at ${landed.landed.toFixed(6)} s`);
    } finally {
      await fresh.context.close();
    }
  } finally {
    await context.close();
  }
};

// Remembered between visits: mute, the volume, the loop.
cases.remembered = async () => {
  const { context, page } = await openPage();
  try {
    await page.waitForSelector('#start:not([disabled])', { timeout: 60000 });
    await page.click('#mute');
    await page.focus('#volume');
    for (let i = 0; i < 4; i++) await page.keyboard.press('ArrowLeft');
    await page.click('#loop');
    await page.reload();
    await page.waitForSelector('#start:not([disabled])', { timeout: 60000 });
    const kept = await page.evaluate(() => ({ mute: document.getElementById('mute').getAttribute('aria-pressed'),
      volume: document.getElementById('volume').value, loop: document.getElementById('loop').getAttribute('aria-pressed') }));
    check(kept.mute === 'true' && Number(kept.volume) === 0.8 && kept.loop === 'true',
      `after a reload: muted ${kept.mute}, volume ${kept.volume}, loop ${kept.loop}`);
  } finally {
    await context.close();
  }
};

// Failures said plainly: each names its cause and what to do; a slow link
// shows a loading bar with bytes.
cases.errors = async () => {
  const wasmBytes = fs.statSync(path.join(webDir, 'retrace.wasm')).size;
  const ways = [
    ['no retrace.wasm', { missing: ['retrace.wasm'] }, null, /retrace\.wasm is missing.*404/],
    ['no retrace-audio.js', { missing: ['retrace-audio.js'] }, null, /retrace-audio\.js is missing.*404/],
    ['no retrace.js', { missing: ['retrace.js'] }, null, /retrace\.js is missing.*404/],
    ['a damaged retrace.wasm', { replace: { 'retrace.wasm': Buffer.from('not a program at all') } }, null,
      /retrace\.wasm could not be started.*Rebuild/],
    ['plain http on a name that is not local', {}, (p) => `http://retrace.test:${p}/`, /https.*localhost/],
    ['a file on disk', {}, () => 'file://' + path.resolve(webDir, 'index.html'), /web server/],
  ];
  for (const [name, options, url, said] of ways) {
    const server = await serve(webDir, options);
    const { context, page } = await openPage({}, url ? url(server.address().port) : `http://127.0.0.1:${server.address().port}/`);
    try {
      await page.waitForSelector('#problem:not([hidden])', { timeout: 15000 }).catch(() => {});
      const text = (await page.textContent('#problem')) || '';
      check(said.test(text), `${name}: "${text}"`);
      if (name === 'no retrace.wasm') await shoot(page, 'web-error.png');
    } finally {
      await context.close();
      server.close();
    }
  }
  const server = await serve(webDir, { slow: true });
  const { context, page } = await openPage({}, `http://127.0.0.1:${server.address().port}/`);
  try {
    const seen = await page.waitForFunction((total) => {
      const t = document.getElementById('load-text').textContent;
      const bar = document.getElementById('load-bar');
      return /\d+ KB of \d+ KB/.test(t) && bar.value > 0 && bar.value < bar.max && bar.max === total ? t : null;
    }, wasmBytes, { timeout: 15000 }).then((h) => h.jsonValue(), () => null);
    await page.waitForSelector('#start:not([disabled])', { timeout: 60000 });
    check(seen !== null, `a slow link: the loading bar shows "${seen}"`);
  } finally {
    await context.close();
    server.close();
  }
};

// With the CPU slowed 4x, the start plays without a dropout. The slowdown is
// relative to the machine the test runs on, so it is first measured here: the
// main thread's busy share over the first seconds of the show (the start, the
// lead filling, the first scene's preparation). Where 4x that would leave the
// main thread less than a fifth idle (a slower or shared machine), the test
// slows it less, to the same load, and says so: beyond that no lead carries
// any page, and the check would measure the machine instead of the page.
const SLOW_RATE = 4;
const SLOW_BUSY = 0.8;
async function mainThreadBusy(context, page, seconds) {
  const cdp = await context.newCDPSession(page);
  await cdp.send('Performance.enable');
  const taskSeconds = async () =>
    (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'TaskDuration').value;
  const t0 = Date.now();
  const a = await taskSeconds();
  await sleep(seconds * 1000);
  return ((await taskSeconds()) - a) / ((Date.now() - t0) / 1000);
}
cases.slow = async () => {
  let busy;
  {
    const { context, page } = await openPage();
    try {
      await startShow(page);
      busy = await mainThreadBusy(context, page, 6);
    } finally {
      await context.close();
    }
  }
  const rate = Math.max(1, Math.min(SLOW_RATE, SLOW_BUSY / busy));
  const how = rate === SLOW_RATE ? `CPU slowed ${SLOW_RATE}x (the main thread ${(busy * 100).toFixed(0)}% busy unslowed)` :
    `CPU slowed ${rate.toFixed(1)}x (not ${SLOW_RATE}x: this machine's main thread is ` +
    `${(busy * 100).toFixed(0)}% busy unslowed, and ${SLOW_RATE}x would take it past ${SLOW_BUSY * 100}%)`;
  const { context, page } = await openPage();
  try {
    await page.waitForSelector('#start:not([disabled])', { timeout: 60000 });
    const cdp = await context.newCDPSession(page);
    await cdp.send('Emulation.setCPUThrottlingRate', { rate });
    await startShow(page);
    await page.waitForFunction(() => window.retrace.status().clock > 8, null, { timeout: 30000 });
    const s = await status(page);
    check(s.underruns === 0, `${how}: ${s.underruns} underruns in the first 8 s`);
  } finally {
    await context.close();
  }
};

// Offline: a page visited once plays again with the server gone.
cases.offline = async () => {
  const server = await serve(webDir);
  const url = `http://127.0.0.1:${server.address().port}/`;
  const { context, page } = await openPage({}, url);
  try {
    await page.waitForSelector('#start:not([disabled])', { timeout: 60000 });
    const manifest = await page.evaluate(async () => {
      const m = await (await fetch(document.querySelector('link[rel=manifest]').href)).json();
      return { name: m.name, icons: m.icons.map((i) => i.sizes) };
    });
    await page.evaluate(() => navigator.serviceWorker.ready);
    await page.waitForFunction(async () => (await caches.keys()).length > 0 &&
      (await (await caches.open((await caches.keys())[0])).keys()).length >= 12, null, { timeout: 15000 });
    server.closeAllConnections();
    await new Promise((resolve) => server.close(resolve));
    await page.reload();
    await startShow(page);
    const on = await goesOn(page);
    check(manifest.name === 'retrace' && manifest.icons.includes('512x512') && on.ok,
      `offline: the page visited once plays again with its server gone (${on.moved.toFixed(2)} s in 1 s); ` +
      `manifest "${manifest.name}" with icons ${manifest.icons.join(' ')}`);
  } finally {
    await context.close();
  }
};

async function main() {
  const server = await serve(webDir);
  port = server.address().port;
  origin = `http://127.0.0.1:${port}/`;
  const args = browserArgs(['--host-resolver-rules=MAP retrace.test 127.0.0.1']);
  browser = await chromium.launch({ executablePath: chromiumPath, headless: true, args });
  try {
    for (const [name, run] of Object.entries(cases)) {
      if (only.length > 0 && !only.includes(name)) continue;
      console.log(`-- ${name}`);
      try {
        await run();
      } catch (e) {
        check(false, `${name}: ${e.message.split('\n')[0]}`);
      }
    }
  } finally {
    await browser.close();
    server.close();
  }
}

main().then(
  () => {
    console.log(failures.length === 0 ? 'page test passed' : `page test: ${failures.length} failed`);
    process.exit(failures.length === 0 ? 0 : 1);
  },
  (e) => {
    console.error(e);
    process.exit(1);
  });
