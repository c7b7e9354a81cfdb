// The page's seeks in headless Chromium: how long each takes to land (the
// frame shown at the target), paused and playing, through the script's seek
// and through real Left presses while playing, and the longest stretch the
// main thread was busy meanwhile (long tasks, over 50 ms).
// Run (after scripts/retrace.sh web and the test's npm install):
//   NODE_PATH=build/web-test/node_modules node bench/page_seeks.js build/web
const fs = require('fs');
const os = require('os');
const path = require('path');

const { chromiumPath, requireChromium, browserArgs, serve, sleep } =
  require(path.join(__dirname, '..', 'tests', 'frontends', 'web', 'browser_rig.js'));

const webDir = process.argv[2];
const chromium = requireChromium(webDir);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function main() {
  const server = await serve(webDir);
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'retrace-seeks-'));
  const args = browserArgs(['--headless']);
  const context = await chromium.launchPersistentContext(profile, { executablePath: chromiumPath, headless: true, args });
  try {
    const page = context.pages()[0] || (await context.newPage());
    const loadStart = Date.now();
    await page.goto(`http://127.0.0.1:${server.address().port}/`);
    await page.evaluate(() => {
      window.longTasks = [];
      new PerformanceObserver((list) => {
        for (const e of list.getEntries()) window.longTasks.push(e.duration);
      }).observe({ entryTypes: ['longtask'] });
    });
    await page.waitForSelector('#start:not([disabled])', { timeout: 60000 });
    console.log(`page ready (the map pass and its snapshots included) after ${Date.now() - loadStart} ms`);
    await page.click('#start');
    await page.waitForFunction(() => window.retrace.status().frame > 0, null, { timeout: 30000 });
    await sleep(1000);
    await page.evaluate(() => { window.longTasks = []; });

    // The script's seek, paused and playing: until the status shows the target.
    const scripted = [];
    for (const paused of [true, false]) {
      await page.evaluate((p) => (p ? window.retrace.pause() : window.retrace.play()), paused);
      for (const target of [70, 10, 43, 85, 2, 55, 30, 75, 13.4, 0.5]) {
        const ms = await page.evaluate(async (t) => {
          const start = performance.now();
          window.retrace.seek(t);
          while (performance.now() - start < 5000) {
            await new Promise((resolve) => setTimeout(resolve, 1));
            if (Math.abs(window.retrace.status().seconds - t) < 0.05) return performance.now() - start;
          }
          return -1;
        }, target);
        scripted.push(ms);
        if (ms < 0) console.log(`seek to ${target} s (${paused ? "paused" : "playing"}) never landed`);
        await sleep(200);
      }
    }
    // Left while playing, from well into the show: lands 5 s back and plays on.
    const keyed = [];
    let frozen = 0;
    await page.evaluate(() => window.retrace.play());
    await page.evaluate(() => window.retrace.seek(60));
    await sleep(1500);
    for (let i = 0; i < 8; ++i) {
      const before = (await page.evaluate(() => window.retrace.status())).seconds;
      const start = Date.now();
      await page.keyboard.press('ArrowLeft');
      let landed = -1;
      while (Date.now() - start < 3000) {
        const s = (await page.evaluate(() => window.retrace.status())).seconds;
        if (s < before - 4 && s < before - 4 + 0.5) {
          landed = Date.now() - start;
          break;
        }
        await sleep(1);
      }
      keyed.push(landed);
      const a = (await page.evaluate(() => window.retrace.status())).seconds;
      await sleep(500);
      const b = (await page.evaluate(() => window.retrace.status())).seconds;
      if (b - a < 0.3) ++frozen;  // the show must go on after the seek
    }
    const longTasks = await page.evaluate(() => window.longTasks);
    const report = (what, xs) => {
      const ok = xs.filter((x) => x >= 0);
      console.log(`${what}: median ${median(ok).toFixed(1)} ms, max ${Math.max(...ok).toFixed(1)} ms` +
        (ok.length < xs.length ? `, ${xs.length - ok.length} never landed` : ''));
    };
    report('seek() paused and playing (20)', scripted);
    report('Left while playing (8, through a polling page, so whole milliseconds and more)', keyed);
    console.log(`after a Left the show stood still ${frozen} of 8 times`);
    console.log(`long tasks (over 50 ms) during the seeks: ${longTasks.length}` +
      (longTasks.length ? `, the longest ${Math.max(...longTasks).toFixed(0)} ms` : ''));
  } finally {
    await context.close();
    server.close();
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
