// The page in headless Chromium (Debian's chromium, driven by playwright-core):
// it plays at the retrace rate without underruns, its canvas shows the very
// frame the headless host shows at that instant, pause, seek and play do what
// they say, and ESC ends the show with the abort line.
//   node page_test.js WEB_BUILD_DIR NATIVE_RETRACE [SCREENSHOT.png]
// Exit status 77 (skipped) where chromium or playwright-core is missing.
'use strict';

const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');
const { execFileSync } = require('child_process');

const [webDir, nativeRetrace, screenshotPath] = process.argv.slice(2);
const chromiumPath = '/usr/bin/chromium';

let chromium;
try {
  ({ chromium } = require('playwright-core'));
} catch (e) {
  console.log('playwright-core is not installed (scripts/retrace.sh test installs it)');
  process.exit(77);
}
if (!fs.existsSync(chromiumPath) || !fs.existsSync(path.join(webDir, 'retrace.wasm'))) {
  console.log('no chromium or no page build (scripts/retrace.sh web makes it)');
  process.exit(77);
}

const failures = [];
function check(ok, what) {
  console.log((ok ? 'ok   ' : 'FAIL ') + what);
  if (!ok) failures.push(what);
}

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm' };
function serve(dir) {
  const server = http.createServer((req, res) => {
    const name = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    const file = path.join(dir, name === '/' ? 'index.html' : name);
    if (!file.startsWith(path.resolve(dir)) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404);
      res.end();
      return;
    }
    res.writeHead(200, { 'Content-Type': types[path.extname(file)] || 'application/octet-stream' });
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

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

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function main() {
  const server = await serve(webDir);
  const url = `http://127.0.0.1:${server.address().port}/`;
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'retrace-chromium-'));
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--autoplay-policy=user-gesture-required'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath, headless: true, args, viewport: { width: 1280, height: 900 },
  });
  try {
    const page = context.pages()[0] || (await context.newPage());
    page.on('pageerror', (e) => console.log('page error: ' + e.message));
    const status = () => page.evaluate(() => window.retrace.status());

    await page.goto(url);
    await page.waitForSelector('#start:not([disabled])', { timeout: 60000 });
    await page.click('#start');
    await page.waitForFunction(() => window.retrace.status().frame > 0, null, { timeout: 30000 });

    // The retrace rate, 10 s of it.
    const cpu0 = childrenCpuSeconds();
    const busy0 = await page.evaluate(() => Module._retrace_busy_seconds());
    const a = await status();
    const t0 = Date.now();
    await sleep(10000);
    const b = await status();
    const wall = (Date.now() - t0) / 1000;
    const cpu = (childrenCpuSeconds() - cpu0) / wall;
    const busy = ((await page.evaluate(() => Module._retrace_busy_seconds())) - busy0) / wall;
    const rate = (b.frame - a.frame) / wall;
    check(rate >= 67 && rate <= 73, `frames advance ${rate.toFixed(2)} per second (70 ± 3)`);
    check(b.underruns === 0, `no underruns (${b.underruns})`);
    console.log(`CPU while playing: the browser's processes ${(cpu * 100).toFixed(1)}% of one core, ` +
      `of which the program between its waits ${(busy * 100).toFixed(1)}%`);

    // At 20 s the canvas holds exactly the headless host's frame of that instant.
    await page.waitForFunction(() => window.retrace.status().seconds >= 20, null, { timeout: 30000 });
    await page.evaluate(() => window.retrace.pause());
    await sleep(300);
    const still = await status();
    const shown = await page.evaluate(() => {
      const canvas = document.getElementById('screen');
      return Array.from(canvas.getContext('2d').getImageData(0, 0, 320, 200).data);
    });
    const frames = fs.mkdtempSync(path.join(os.tmpdir(), 'retrace-frames-'));
    execFileSync(nativeRetrace, ['--frames', frames, '--frames-range', `${still.frame}:${still.frame}`], { stdio: 'ignore' });
    const png = fs.readFileSync(path.join(frames, `frame-${String(still.frame).padStart(6, '0')}.png`));
    const expected = await page.evaluate(async (b64) => {
      const image = new Image();
      image.src = 'data:image/png;base64,' + b64;
      await image.decode();
      const c = document.createElement('canvas');
      c.width = 320;
      c.height = 200;
      const g = c.getContext('2d');
      g.drawImage(image, 0, 0);
      return Array.from(g.getImageData(0, 0, 320, 200).data);
    }, png.toString('base64'));
    fs.rmSync(frames, { recursive: true, force: true });
    let differing = 0;
    for (let i = 0; i < expected.length; i++) if (expected[i] !== shown[i]) differing++;
    const map = await page.evaluate(() => window.retrace.map());
    check(differing === 0 && still.seconds >= 20 && still.seconds < 21,
      `canvas at ${still.seconds.toFixed(2)} s is headless frame ${still.frame} (${map.slots[still.slot].name}), ` +
      `${differing} values differ`);
    if (screenshotPath) await page.screenshot({ path: screenshotPath });

    // Tab: the overlay over the picture, never in it.
    await page.keyboard.press('Tab');
    await sleep(300);
    const overlay = await page.evaluate(() => {
      const o = document.getElementById('overlay');
      const screen = document.getElementById('screen').getContext('2d').getImageData(0, 0, 320, 200).data;
      return { shown: !o.hidden, width: o.width, height: o.height, screen: Array.from(screen) };
    });
    let overDrawn = 0;
    for (let i = 0; i < expected.length; i++) if (expected[i] !== overlay.screen[i]) overDrawn++;
    check(overlay.shown && overlay.width > 100 && overDrawn === 0,
      `Tab: overlay ${overlay.width}x${overlay.height} shown, the picture unchanged (${overDrawn} values differ)`);
    await page.keyboard.press('Tab');

    // Save frame (F12's button): a 320x200 PNG of the frame shown, named by its show time.
    const [download] = await Promise.all([page.waitForEvent('download', { timeout: 10000 }), page.click('#save')]);
    const savedName = download.suggestedFilename();
    const saved = fs.readFileSync(await download.path()).toString('base64');
    const savedPixels = await page.evaluate(async (b64) => {
      const image = new Image();
      image.src = 'data:image/png;base64,' + b64;
      await image.decode();
      const c = document.createElement('canvas');
      c.width = image.width;
      c.height = image.height;
      c.getContext('2d').drawImage(image, 0, 0);
      return { width: image.width, height: image.height, data: Array.from(c.getContext('2d').getImageData(0, 0, 320, 200).data) };
    }, saved);
    let savedDiffer = 0;
    for (let i = 0; i < expected.length; i++) if (expected[i] !== savedPixels.data[i]) savedDiffer++;
    check(savedName === `retrace-${still.seconds.toFixed(3).padStart(7, '0')}.png` && savedPixels.width === 320 &&
      savedPixels.height === 200 && savedDiffer === 0,
      `Save frame: ${savedName}, ${savedPixels.width}x${savedPixels.height}, ${savedDiffer} values differ from frame ${still.frame}`);

    // Paused: the frame count stands.
    await sleep(1000);
    const later = await status();
    check(later.paused && later.frame === still.frame, `paused: frame ${still.frame} then ${later.frame}`);

    // seek(60), then play(): on from 60 s.
    await page.evaluate(() => window.retrace.seek(60));
    await page.waitForFunction(() => Math.abs(window.retrace.status().seconds - 60) < 0.05, null, { timeout: 30000 });
    await page.evaluate(() => window.retrace.play());
    await sleep(2000);
    const on = await status();
    const at60 = Math.round(60 * 70.086);
    check(on.seconds > 61.5 && on.seconds < 62.5 && on.frame > at60 + 100 && on.frame < at60 + 175,
      `seek(60), play(), 2 s: at ${on.seconds.toFixed(2)} s, frame ${on.frame}`);
    check(on.underruns === 0, `no underruns after the seek (${on.underruns})`);

    // A hidden page pauses and goes on where it was, without a gap in the sound.
    const setVisibility = (state) => page.evaluate((v) => {
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => v });
      document.dispatchEvent(new Event('visibilitychange'));
    }, state);
    await setVisibility('hidden');
    const hidden = await status();
    await sleep(1000);
    const stillHidden = await status();
    await setVisibility('visible');
    await sleep(1000);
    const shownAgain = await status();
    check(stillHidden.paused && stillHidden.frame === hidden.frame &&
      Math.abs(stillHidden.seconds - hidden.seconds) < 0.05,
      `hidden: paused at ${hidden.seconds.toFixed(2)} s, still ${stillHidden.seconds.toFixed(2)} s a second later`);
    check(!shownAgain.paused && shownAgain.seconds - stillHidden.seconds > 0.8 &&
      shownAgain.seconds - stillHidden.seconds < 1.2 && shownAgain.underruns === 0,
      `shown again: on from there, ${(shownAgain.seconds - stillHidden.seconds).toFixed(2)} s in 1 s, ` +
      `${shownAgain.underruns} underruns`);

    // The window's keys: Space pauses, '.' steps one frame, Page Down goes to the next scene (still paused).
    await page.keyboard.press(' ');
    await sleep(300);
    const spaced = await status();
    await page.keyboard.press('.');
    await sleep(300);
    const stepped = await status();
    check(spaced.paused && stepped.paused && stepped.frame === spaced.frame + 1,
      `Space, then '.': paused at frame ${spaced.frame}, then ${stepped.frame}`);
    await page.keyboard.press('PageDown');
    await page.waitForFunction((slot) => window.retrace.status().slot === slot, spaced.slot + 1, { timeout: 10000 })
      .catch(() => {});
    const next = await status();
    const wanted = map.slots[spaced.slot + 1].start;
    check(next.slot === spaced.slot + 1 && next.paused && next.seconds >= wanted && next.seconds < wanted + 0.02,
      `Page Down: slot ${spaced.slot} to ${next.slot} (${map.slots[next.slot].name}) at ${next.seconds.toFixed(3)} s, paused`);
    await page.keyboard.press(' ');

    // Backward seeks while playing, by real keys: the picture lands within 1.5 s and goes on from there.
    await sleep(1000);
    for (const [keyName, back] of [['ArrowLeft', 5], ['Home', null]]) {
      const before = await status();
      const target = back === null ? 0 : Math.max(0, before.seconds - back);
      const sent = Date.now();
      await page.keyboard.press(keyName);
      await page.waitForFunction((t) => Math.abs(window.retrace.status().seconds - t) < 1, target, { timeout: 1500 })
        .catch(() => {});
      const landed = await status();
      const took = Date.now() - sent;
      await sleep(1000);
      const goes = await status();
      check(!before.paused && Math.abs(landed.seconds - target) < 1 && goes.seconds - landed.seconds > 0.7,
        `${keyName} while playing at ${before.seconds.toFixed(2)} s: at ${landed.seconds.toFixed(2)} s ${took} ms later, ` +
        `${goes.seconds.toFixed(2)} s a second after that`);
    }

    // ESC ends the show with the abort line.
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => window.retrace.status().ended, null, { timeout: 10000 }).catch(() => {});
    const end = await status();
    check(end.ended && end.console.includes('.fuck you'), `ESC: ended ${end.ended}, console ends ${JSON.stringify(end.console.slice(-12))}`);
  } finally {
    await context.close();
    server.close();
    fs.rmSync(profile, { recursive: true, force: true });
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
