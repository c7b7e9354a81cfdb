// The study panels in the page, in headless Chromium (playwright-core): the
// Study button shows them beside the picture; paused, they show the frame on
// the canvas, with its palette and the music's place as retrace --study has
// them for that frame, and they follow '.' (and ',' where the page has it); a
// click on a pattern row seeks to that row's first tick; playing with the
// panels shown keeps the retrace rate.
//   node study_page_test.js WEB_BUILD_DIR NATIVE_RETRACE [SCREENSHOT.png]
// Exit status 77 (skipped) where chromium or playwright-core is missing.
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const { execFileSync } = require('child_process');

const [webDir, nativeRetrace, screenshotPath] = process.argv.slice(2);
const { chromiumPath, requireChromium, browserArgs, serve, failures, check, sleep, pngPixels } =
  require(path.join(__dirname, 'browser_rig.js'));
const chromium = requireChromium(webDir);

// retrace --study of a frame: its printed line and its PNG's pixels (decoded in the page).
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'retrace-study-'));
async function nativeStudy(page, frame) {
  const file = path.join(scratch, `study-${frame}.png`);
  const line = execFileSync(nativeRetrace, ['--study', String(frame), file]).toString();
  const image = await pngPixels(page, fs.readFileSync(file));
  const music = line.match(/order (\d+) row (\d+) tick (\d+)/).slice(1).map(Number);
  const picture = line.match(/picture at (\d+),(\d+) scale (\d+)/).slice(1).map(Number);
  return { line, image, music, picture };
}

// The panels' palette swatches (16 by 16, 16 pixels apart) against retrace --study's.
async function compareToNative(page, name, ringed = false) {
  const shown = await page.evaluate(() => {
    const c = document.getElementById('study');
    return { width: c.width, data: Array.from(c.getContext('2d').getImageData(0, 0, c.width, c.height).data),
      study: window.retrace.study(), status: window.retrace.status() };
  });
  const want = await nativeStudy(page, shown.study.frame);
  // Without the picture the palette column starts at the margin; beside it, right of the picture.
  const nativeColumn = want.picture[0] + 320 * want.picture[2] + 8;
  let wrong = 0;
  for (let i = 0; i < 256; i++) {
    const x = (i % 16) * 16 + 7, y = 24 + Math.floor(i / 16) * 16 + 7;
    const a = ((y * shown.width) + 8 + x) * 4, b = ((y * want.image.width) + nativeColumn + x) * 4;
    for (let k = 0; k < 3; k++) if (shown.data[a + k] !== want.image.data[b + k]) wrong++;
  }
  // With ringed: the whole grid and the pixel ring around it too, where a
  // highlight once pointed at must leave nothing behind.
  if (ringed) {
    for (let y = 23; y < 24 + 256 + 1; y++) {
      for (let x = -1; x < 257; x++) {
        const a = ((y * shown.width) + 8 + x) * 4, b = ((y * want.image.width) + nativeColumn + x) * 4;
        for (let k = 0; k < 3; k++) if (shown.data[a + k] !== want.image.data[b + k]) wrong++;
      }
    }
  }
  const music = [shown.study.order, shown.study.row, shown.study.tick];
  check(shown.study.frame === shown.status.frame && wrong === 0 && music.join() === want.music.join(),
    `${name}: panels of frame ${shown.study.frame} (canvas ${shown.status.frame}), music ${music.join(' ')} ` +
    `(--study: ${want.music.join(' ')}), ${wrong} swatch values differ`);
  return shown.study;
}

async function main() {
  const server = await serve(webDir);
  const url = `http://127.0.0.1:${server.address().port}/`;
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'retrace-chromium-'));
  const args = browserArgs(['--headless']);
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath, headless: true, args, viewport: { width: 1600, height: 1000 },
  });
  try {
    const page = context.pages()[0] || (await context.newPage());
    page.on('pageerror', (e) => console.log('page error: ' + e.message));
    const status = () => page.evaluate(() => window.retrace.status());
    const study = () => page.evaluate(() => window.retrace.study());

    await page.goto(url);
    await page.waitForSelector('#start:not([disabled])', { timeout: 60000 });
    await page.click('#start');
    await page.waitForFunction(() => window.retrace.status().frame > 0, null, { timeout: 30000 });

    // The Study button: the panels beside the picture.
    await page.click('#study-button');
    await page.waitForFunction(() => window.retrace.study() !== null, null, { timeout: 10000 });
    const boxes = await page.evaluate(() => {
      const s = document.getElementById('screen').getBoundingClientRect();
      const p = document.getElementById('study').getBoundingClientRect();
      return { screenRight: s.right, studyLeft: p.left, studyWidth: p.width, pressed: document.getElementById('study-button').getAttribute('aria-pressed') };
    });
    check(boxes.pressed === 'true' && boxes.studyLeft >= boxes.screenRight && boxes.studyWidth > 300,
      `Study button: panels ${boxes.studyWidth.toFixed(0)} px wide beside the picture (left ${boxes.studyLeft.toFixed(0)}, ` +
      `picture's right ${boxes.screenRight.toFixed(0)})`);

    // Playing with the panels shown: the retrace rate.
    const a = await status();
    const t0 = Date.now();
    await sleep(5000);
    const b = await status();
    const rate = (b.frame - a.frame) / ((Date.now() - t0) / 1000);
    check(rate >= 67 && rate <= 73 && b.underruns === 0,
      `with the panels shown: ${rate.toFixed(2)} frames a second, ${b.underruns} underruns`);

    // Paused in the tunnel: the panels are the frame's, and follow '.'.
    await page.evaluate(() => window.retrace.seek(window.retrace.map().slots[3].start + 1));
    await page.waitForFunction(() => window.retrace.status().slot === 3, null, { timeout: 30000 });
    await page.evaluate(() => window.retrace.pause());
    await sleep(500);
    const first = await compareToNative(page, 'paused');
    await page.keyboard.press('.');
    await page.waitForFunction((f) => { const s = window.retrace.study(); return s && s.frame === f + 1; },
      first.frame, { timeout: 5000 }).catch(() => {});
    await compareToNative(page, "'.'");
    // ',' (one frame back), where the program has the key: the panels go back with the picture.
    await page.keyboard.press(',');
    const wentBack = await page.waitForFunction((f) => window.retrace.status().frame === f, first.frame, { timeout: 3000 })
      .then(() => true, () => false);
    if (wentBack) {
      await page.waitForFunction((f) => { const s = window.retrace.study(); return s && s.frame === f; },
        first.frame, { timeout: 5000 }).catch(() => {});
      const back = await compareToNative(page, "','");
      check(back.frame === first.frame, `',': back to frame ${first.frame} (${back.frame})`);
    } else {
      console.log("skip ',': not a key of this build (the picture stayed)");
    }
    if (screenshotPath) {
      await page.mouse.move(5, 5);
      await sleep(300);
      await page.screenshot({ path: screenshotPath });
    }

    // The pointer on a colour of the first column, then on another, then off
    // the panels: the palette is again exactly --study's, ring and all.
    {
      const box = await page.evaluate(() => {
        const r = document.getElementById('study').getBoundingClientRect();
        return { left: r.left, top: r.top, scale: r.width / document.getElementById('study').width };
      });
      const swatch = (i) => [box.left + (8 + (i % 16) * 16 + 7) * box.scale,
        box.top + (24 + Math.floor(i / 16) * 16 + 7) * box.scale];
      for (const i of [16, 0, 85]) {
        await page.mouse.move(...swatch(i));
        await sleep(200);
      }
      await page.mouse.move(5, 5);
      await sleep(300);
      await compareToNative(page, 'pointed at colours 16, 0 and 85, then away', true);
    }

    // A click on the row two below the current one: that row's first tick.
    const before = await study();
    if (before.row < 62) {
      const box = await page.evaluate(() => {
        const r = document.getElementById('study').getBoundingClientRect();
        return { left: r.left, top: r.top, scale: r.width / document.getElementById('study').width };
      });
      const want = await nativeStudy(page, before.frame);
      const rowAt = want.line.match(/current row at (\d+),(\d+)/).slice(1).map(Number);
      // The page's panels have no picture: the tracker starts at the margin, as high as without the picture's rows.
      const nativeTop = Math.max(want.picture[1] + 200 * want.picture[2], 8 + 16 + 256 + 4 + 48 + 8 + 48) + 8;
      const pageTop = 8 + 16 + 256 + 4 + 48 + 8 + 48 + 8;
      const y = rowAt[1] - nativeTop + pageTop + 2 * 16 + 8;
      await page.mouse.click(box.left + 40 * box.scale, box.top + y * box.scale);
      await page.waitForFunction((r) => { const s = window.retrace.study(); return s && s.row === r; },
        before.row + 2, { timeout: 10000 }).catch(() => {});
      const after = await study();
      check(after.row === before.row + 2 && after.tick === 0 && after.order === before.order,
        `row click: order ${before.order} row ${before.row} to row ${after.row} tick ${after.tick}`);
      await compareToNative(page, 'after the row click');
    }

    // S again: the panels go.
    await page.keyboard.press('s');
    await page.waitForFunction(() => window.retrace.study() === null, null, { timeout: 5000 }).catch(() => {});
    check((await study()) === null && (await page.evaluate(() => document.getElementById('study').hidden)),
      'S: the panels are hidden again');
  } finally {
    await context.close();
    server.close();
    fs.rmSync(profile, { recursive: true, force: true });
    fs.rmSync(scratch, { recursive: true, force: true });
  }
}

main().then(
  () => {
    console.log(failures.length === 0 ? 'study page test passed' : `study page test: ${failures.length} failed`);
    process.exit(failures.length === 0 ? 0 : 1);
  },
  (e) => {
    console.error(e);
    process.exit(1);
  });
