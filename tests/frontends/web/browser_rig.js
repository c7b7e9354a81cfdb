// What every script that drives the page in headless Chromium shares: the
// browser (or exit 77 where it or playwright-core is missing), a static
// server for the page's folder, the browser's flags, and the checks.
'use strict';

const fs = require('fs');
const http = require('http');
const path = require('path');

const chromiumPath = '/usr/bin/chromium';

// playwright-core's chromium, or exit 77 (skipped) where it, Debian's chromium
// or the page build in webDir is missing.
function requireChromium(webDir) {
  let chromium;
  try {
    ({ chromium } = require('playwright-core'));
  } catch (e) {
    console.log('playwright-core is not installed (scripts/retrace.sh test installs it)');
    process.exit(77);
  }
  if (!webDir || !fs.existsSync(chromiumPath) || !fs.existsSync(path.join(webDir, 'retrace.wasm'))) {
    console.log('no chromium or no page build (scripts/retrace.sh web makes it)');
    process.exit(77);
  }
  return chromium;
}

// Chromium's flags: no network of its own (this machine's is closed), sound
// only after a gesture, and no sandbox only where it runs as root.
function browserArgs(extra = []) {
  const args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--autoplay-policy=user-gesture-required', ...extra];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  return args;
}

// A static server for the page's folder on a free port. `missing` names files
// that answer 404, `replace` files served with other bytes, `slow` serves the
// program in small pieces with a pause between them (a slow link).
const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm',
  '.png': 'image/png', '.webmanifest': 'application/manifest+json' };
function serve(dir, { missing = [], replace = {}, slow = false } = {}) {
  const server = http.createServer((req, res) => {
    const name = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    const base = name === '/' ? 'index.html' : name.slice(1);
    const file = path.join(path.resolve(dir), base);
    if (missing.includes(base) || !file.startsWith(path.resolve(dir)) || !fs.existsSync(file) ||
      !fs.statSync(file).isFile()) {
      res.writeHead(404);
      res.end();
      return;
    }
    const body = replace[base] || fs.readFileSync(file);
    res.writeHead(200, { 'Content-Type': types[path.extname(file)] || 'application/octet-stream',
      'Content-Length': body.length, 'Cache-Control': 'no-cache' });
    if (slow && base === 'retrace.wasm') {
      let at = 0;
      const piece = () => {
        res.write(body.subarray(at, at + 16384));
        at += 16384;
        if (at < body.length) setTimeout(piece, 60); else res.end();
      };
      piece();
    } else {
      res.end(body);
    }
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// The checks: each printed, the failed ones kept.
const failures = [];
function check(ok, what) {
  console.log((ok ? 'ok   ' : 'FAIL ') + what);
  if (!ok) failures.push(what);
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A PNG's pixels as the browser decodes them: { width, height, data (RGBA) }.
function pngPixels(page, png) {
  return page.evaluate(async (b64) => {
    const image = new Image();
    image.src = 'data:image/png;base64,' + b64;
    await image.decode();
    const c = document.createElement('canvas');
    c.width = image.width;
    c.height = image.height;
    const g = c.getContext('2d');
    g.drawImage(image, 0, 0);
    return { width: image.width, height: image.height, data: Array.from(g.getImageData(0, 0, c.width, c.height).data) };
  }, png.toString('base64'));
}

module.exports = { chromiumPath, requireChromium, browserArgs, serve, failures, check, sleep, pngPixels };
