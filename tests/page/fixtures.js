'use strict';
// Shared pieces of the page tests: shots as the native side sends them, a tiny picture on disk,
// and page helpers for the Chromium tests.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

// A numbered-sequence shot: 48 frames of 1920 × 1080 (2.0 s at 24 fps).
function shot(o = {}) {
  return Object.assign(
    {
      dir: '/p/frames',
      prefix: 'shot_',
      pad: 4,
      ext: 'png',
      start: 1,
      end: 48,
      count: 48,
      missing: 0,
      width: 1920,
      height: 1080,
      firstFrame: '/p/frames/shot_0001.png',
      defaultOutput: '/p/frames/shot.mp4',
      otherSequences: 0,
      sizeMismatch: false,
      mode: 'sequence',
      files: [],
      hold: 3,
      fpsNum: 0,
      fpsDen: 0,
      duration: 0,
      hasAudio: false,
    },
    o
  );
}

// A 4-second clip at 29.97 fps.
function clip(o = {}) {
  return shot(
    Object.assign(
      {
        dir: '/p/clips',
        prefix: 'take',
        pad: 0,
        ext: 'mov',
        end: 1,
        count: 120,
        firstFrame: '/p/clips/take.mov',
        files: ['/p/clips/take.mov'],
        defaultOutput: '/p/clips/take.mp4',
        mode: 'video',
        fpsNum: 30000,
        fpsDen: 1001,
        duration: 4,
      },
      o
    )
  );
}

// A slideshow of three pictures.
function slides(o = {}) {
  return shot(
    Object.assign(
      {
        dir: '/p/holiday',
        prefix: '',
        pad: 0,
        ext: 'jpg',
        end: 3,
        count: 3,
        firstFrame: '/p/holiday/a.jpg',
        files: ['/p/holiday/a.jpg', '/p/holiday/b.jpg', '/p/holiday/c.jpg'],
        defaultOutput: '/p/holiday/holiday.mp4',
        mode: 'slideshow',
      },
      o
    )
  );
}

// A 16 × 10 orange PNG.
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAABAAAAAKCAIAAAAy3EnLAAAAFElEQVR4nGN4VqFBEmIY1TA0NQAAzRHzwQ13rU0AAAAASUVORK5CYII=',
  'base64'
);

// A temporary folder with one picture in it, for thumbnails; removed by cleanup().
function pictureFolder() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'srl-page-'));
  const picture = path.join(dir, 'thumb.png');
  fs.writeFileSync(picture, PNG);
  return { dir, picture, cleanup: () => fs.rmSync(dir, { recursive: true, force: true }) };
}

const ARTIFACTS = path.join(__dirname, '..', '..', 'test-artifacts', 'page');

function artifactPath(name) {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  return path.join(ARTIFACTS, name);
}

// ---- Page helpers ----

// One page for a whole test file, opened before its tests (the update check answered locally, as
// if the site were up to date) and closed after them. fresh() clears what the page stored, reloads
// it and answers {page, shell, problems, …}. The browser is loaded only by the files that ask.
function sharedPage() {
  const { before, after } = require('node:test');
  const { launchBrowser, openPage } = require('./fake-shell');
  const { startServer } = require('./serve');
  let browser;
  let server;
  let ctx;
  before(async () => {
    browser = await launchBrowser();
    server = await startServer();
    ctx = await openPage(browser, server, { siteVersion: '0.6.0' });
  });
  after(async () => {
    await browser.close();
    await server.close();
  });
  return {
    get ctx() {
      return ctx;
    },
    async fresh() {
      await ctx.page.evaluate(() => localStorage.clear());
      await ctx.reload();
      return ctx;
    },
  };
}

const view = (page) => page.evaluate(() => document.body.getAttribute('data-view'));

// The ids of the sections on screen.
const shownSections = (page) =>
  page.$$eval('section', (all) => all.filter((s) => getComputedStyle(s).display !== 'none').map((s) => s.id));

async function waitForView(page, name) {
  await page.waitForFunction((v) => document.body.getAttribute('data-view') === v, name);
}

// Drops paths and answers the scan with these shots; resolves once the rows are on screen.
async function loadShots(page, shell, infos, { skipped = [], paths } = {}) {
  const before = await page.$$eval('#shots > li', (rows) => rows.length);
  const inList = await page.evaluate(() => (window.Stillreel.reportState().shots || []).length);
  await shell.resolveOnce('scan_sequence', { cells: infos, skipped });
  await shell.drop(paths || infos.map((i) => i.firstFrame));
  await page.waitForFunction((n) => window.Stillreel.reportState().shots.length === n, inList + infos.length);
  return before;
}

const rowNames = (page) => page.$$eval('#shots > li .name', (els) => els.map((e) => e.textContent));

const text = (page, selector) => page.$eval(selector, (e) => e.textContent);

const isHidden = (page, selector) => page.$eval(selector, (e) => e.hidden || getComputedStyle(e).display === 'none');

// Problems of a load other than those a test expects (matched by a regular expression).
function unexpected(problems, ...allowed) {
  return problems.filter((p) => !allowed.some((re) => re.test(p)));
}

module.exports = {
  shot,
  clip,
  slides,
  PNG,
  pictureFolder,
  artifactPath,
  sharedPage,
  view,
  shownSections,
  waitForView,
  loadShots,
  rowNames,
  text,
  isHidden,
  unexpected,
};
