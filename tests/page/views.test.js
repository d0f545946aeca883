'use strict';
// The page's structure, views, look and components in headless Chromium with the fake shell.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { launchBrowser, openPage } = require('./fake-shell');
const { startServer } = require('./serve');
const F = require('./fixtures');

let browser;
let server;
let main; // one page reused by the tests that need no special set-up
// The update check's version file answers locally, as if the site were up to date.
const QUIET = { siteVersion: '0.6.0' };

before(async () => {
  browser = await launchBrowser();
  server = await startServer();
  main = await openPage(browser, server, QUIET);
});

after(async () => {
  await browser.close();
  await server.close();
});

async function fresh() {
  await main.page.evaluate(() => localStorage.clear());
  await main.reload();
  return main;
}

test('at load: the empty view, every fixed text, and no policy or script problem', async () => {
  const { page, problems } = await fresh();
  assert.equal(await page.title(), 'Stillreel');
  assert.equal(await F.view(page), 'empty');
  assert.deepEqual(await F.shownSections(page), ['drop']);
  assert.equal(await F.text(page, 'h1'), 'Stillreel');

  const fixed = {
    'pick-folder': 'Choose folders…',
    'pick-file': 'Choose pictures or videos…',
    'sort-name': 'Sort by name',
    'add-files': 'Add pictures or videos…',
    'add-folder': 'Add folders…',
    clear: 'Start over',
    'shots-title': 'Shots',
    'shots-hint':
      'Drag the ⋮⋮ handle to put the shots in order, or use the arrows. Drop more files onto this window to add them.',
    'total-line': '',
    'add-audio': 'Add audio…',
    'remove-audio': 'Remove',
    'audio-name': 'No audio. You can also drop an audio file onto this window.',
    'change-output': 'Change…',
    output: '',
    render: 'Make video',
    'progress-text': 'Starting…',
    cancel: 'Cancel',
    reveal: 'Show in folder',
    again: 'Make another',
    'report-failed': 'Report this problem',
    back: 'Back',
    'check-updates': 'Check for updates',
    'open-help': 'Help',
    'report-bug': 'Report a problem',
    suggest: 'Suggest a feature',
    // Filled with the first shots.
    'quality-label': '',
    'quality-hint': '',
  };
  const texts = await page.evaluate(
    (ids) => Object.fromEntries(ids.map((id) => [id, document.getElementById(id).textContent])),
    Object.keys(fixed)
  );
  assert.deepEqual(texts, fixed);
  const hidden = ['scan-error', 'fps-note', 'length-note', 'size-note', 'big-note', 'audio-note', 'sphere-note', 'remove-audio', 'advanced-card'];
  assert.deepEqual(
    await page.evaluate((ids) => ids.filter((id) => getComputedStyle(document.getElementById(id)).display !== 'none'), hidden),
    [],
    'hidden at load'
  );
  assert.equal(await page.$eval('#sort-name', (e) => e.title), 'Put the shots in name order');
  assert.equal(await page.$eval('#clear', (e) => e.title), 'Remove everything and start again');
  assert.deepEqual(
    await page.$eval('#quality', (e) => [e.min, e.max, e.step, e.value]),
    ['0', '4', '1', '2']
  );
  assert.deepEqual(
    await page.$$eval('#fps option', (os) => os.map((o) => `${o.value}=${o.textContent}`)),
    ['1/1=1 fps', '2/1=2 fps', '4/1=4 fps', '8/1=8 fps', '12/1=12 fps', '15/1=15 fps', '24000/1001=23.976 fps',
      '24/1=24 fps', '25/1=25 fps', '30000/1001=29.97 fps', '30/1=30 fps', '50/1=50 fps', '60/1=60 fps']
  );
  assert.equal(await page.$eval('#fps', (e) => e.value), '24/1');
  assert.equal(await page.$eval('#size', (e) => e.options.length), 0);
  // The select lists stand hidden behind the page's drop-downs.
  assert.deepEqual(await page.$$eval('select', (s) => s.map((e) => getComputedStyle(e).display)), ['none', 'none']);
  assert.equal(await F.text(page, '#fps + .dd .dd-btn'), '24 fps▾');
  assert.deepEqual(
    await page.$$eval('#foot > *', (els) => els.map((e) => e.id || e.className)),
    ['ver', 'check-updates', 'open-help', 'report-bug', 'suggest', 'foot-checks']
  );
  // The shell's subscriptions are made once, at load.
  assert.equal(await main.shell.listenerCount(), 1);
  for (const e of ['render-progress', 'render-stage', 'render-done', 'render-cancelled', 'render-error']) {
    assert.equal(await main.shell.listenerCount(e), 1, e);
  }
  assert.deepEqual(problems, []);
});

test('each view shows exactly its own section, with the heading and footer always there', async () => {
  const { page, shell, problems } = await fresh();
  const check = async (name, section) => {
    await F.waitForView(page, name);
    assert.deepEqual(await F.shownSections(page), [section], name);
    assert.equal(await page.isVisible('h1'), true);
    assert.equal(await page.isVisible('#foot'), true);
  };
  await check('empty', 'drop');
  await F.loadShots(page, shell, [F.shot()]);
  await check('ready', 'settings');
  await page.click('#render');
  await check('rendering', 'rendering');
  // The footer works while a render runs.
  await page.click('#advanced');
  assert.equal(await page.$eval('#advanced', (e) => e.checked), true);
  await shell.emit('render-error', 'x');
  await check('failed', 'failed');
  await page.click('#back');
  await check('ready', 'settings');
  await page.click('#render');
  await shell.emit('render-done', '/v/out.mp4');
  await check('done', 'done');
  assert.deepEqual(problems, []);
});

test('light and dark looks follow the system appearance', async () => {
  const colours = {};
  for (const scheme of ['light', 'dark']) {
    const ctx = await openPage(browser, server, { ...QUIET, colorScheme: scheme });
    const { page, shell } = ctx;
    colours[scheme] = await page.evaluate(() => {
      const body = getComputedStyle(document.body);
      const drop = getComputedStyle(document.getElementById('drop'));
      return { bg: body.backgroundColor, text: body.color, card: drop.backgroundColor };
    });
    await page.screenshot({ path: F.artifactPath(`empty-${scheme}.png`) });
    await F.loadShots(page, shell, [
      F.shot({ missing: 2 }),
      F.clip({ hasAudio: true }),
      F.slides({ sizeMismatch: true, width: 5000, height: 3000 }),
    ]);
    await page.click('#advanced');
    await page.click('#fps + .dd .dd-btn');
    await page.click('#fps + .dd [role="option"]:text-is("24 fps")');
    await page.screenshot({ path: F.artifactPath(`ready-${scheme}.png`), fullPage: true });
    await page.click('#fps + .dd .dd-btn');
    await page.screenshot({ path: F.artifactPath(`menu-${scheme}.png`) });
    await page.click('h1');
    await page.click('#render');
    await page.waitForSelector('.modal');
    await page.screenshot({ path: F.artifactPath(`question-${scheme}.png`) });
    assert.deepEqual(ctx.problems, []);
    await ctx.context.close();
  }
  assert.deepEqual(colours.light, { bg: 'rgb(245, 246, 248)', text: 'rgb(28, 31, 36)', card: 'rgb(255, 255, 255)' });
  assert.deepEqual(colours.dark, { bg: 'rgb(23, 25, 29)', text: 'rgb(236, 238, 242)', card: 'rgb(32, 36, 42)' });
});

test('banner: the newest replaces the older, which no longer removes anything when its time is up', async () => {
  const ctx = await openPage(browser, server, { ...QUIET, beforeLoad: (page) => page.clock.install() });
  const { page, shell } = ctx;
  await F.loadShots(page, shell, [F.shot()], { skipped: ['first.txt: not a picture or video the app can use.'] });
  assert.deepEqual(await page.$$eval('.upd-banner > span', (b) => b.map((e) => e.textContent)), [
    'Skipped: first.txt: not a picture or video the app can use.',
  ]);
  await page.clock.runFor(6000);
  await shell.rejectOnce('scan_sequence', 'second <b>message</b>');
  await shell.drop(['/p/x']);
  await page.waitForFunction(() => document.querySelector('.upd-banner span').textContent.startsWith('second'));
  assert.equal(await page.$$eval('.upd-banner', (b) => b.length), 1);
  await page.clock.runFor(6500); // the first one's 12 s are over
  assert.deepEqual(await page.$$eval('.upd-banner > span', (b) => b.map((e) => e.textContent)), ['second <b>message</b>']);
  await page.clock.runFor(6000); // and now the second one's
  assert.equal(await page.$$eval('.upd-banner', (b) => b.length), 0);

  // The dismiss button takes it away at once.
  await shell.rejectOnce('scan_sequence', 'third');
  await shell.drop(['/p/y']);
  await page.waitForSelector('.upd-banner');
  await page.click('.upd-banner button.link');
  assert.equal(await page.$$eval('.upd-banner', (b) => b.length), 0);
  assert.deepEqual(ctx.problems, []);
  await ctx.context.close();
});

test('the dialog overlay takes every click while it is there', async () => {
  const { page, shell } = await fresh();
  await F.loadShots(page, shell, [F.clip()]);
  await page.click('#fps + .dd .dd-btn');
  await page.click('#fps + .dd [role="option"]:text-is("24 fps")');
  await page.click('#render');
  await page.waitForSelector('.modal');
  assert.equal(await page.$eval('.modal-card', (c) => [c.getAttribute('role'), c.getAttribute('aria-label')].join('|')), 'dialog|Different frame rates');
  // Clicks at the places of controls under the overlay reach the overlay, not the controls.
  for (const id of ['advanced', 'clear', 'render']) {
    const box = await page.$eval(`#${id}`, (e) => {
      e.scrollIntoView({ block: 'center' });
      const r = e.getBoundingClientRect();
      return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
    });
    const hit = await page.evaluate(({ x, y }) => !!document.elementFromPoint(x, y).closest('.modal'), box);
    assert.equal(hit, true, id);
    await page.mouse.click(box.x, box.y);
  }
  assert.equal(await page.$eval('#advanced', (e) => e.checked), false);
  assert.equal(await F.view(page), 'ready');
  assert.equal((await shell.calls('start_render')).length, 0);
  await page.click('.modal-actions button:text-is("Cancel")');
  assert.equal(await page.$$eval('.modal', (m) => m.length), 0);
});

test('a long output path is cut with an ellipsis while settling, and shown whole when done', async () => {
  const { page, shell } = await fresh();
  const long = '/home/someone/Projects/a very long project name/renders/final/' + 'x'.repeat(60) + '.mp4';
  await F.loadShots(page, shell, [F.shot({ defaultOutput: long })]);
  const out = await page.$eval('#output', (e) => ({
    text: e.textContent,
    overflow: getComputedStyle(e).textOverflow,
    oneLine: e.getBoundingClientRect().height < 40,
  }));
  assert.equal(out.text, '…' + long.slice(-45));
  assert.equal(out.overflow, 'ellipsis');
  assert.equal(out.oneLine, true);
  await page.click('#render');
  await shell.emit('render-done', long);
  await F.waitForView(page, 'done');
  const done = await page.$eval('#done-path', (e) => ({
    text: e.textContent,
    fits: e.scrollWidth <= e.clientWidth,
    lines: Math.round(e.getBoundingClientRect().height / parseFloat(getComputedStyle(e).lineHeight)),
    select: getComputedStyle(e).userSelect,
  }));
  assert.equal(done.text, long);
  assert.equal(done.fits, true);
  assert.ok(done.lines >= 2, `broken over ${done.lines} lines`);
  assert.equal(done.select, 'text');
});

test('Advanced options: restored from storage, stored when changed, unticking turns 360° off', async () => {
  const { page, shell } = await fresh();
  await page.evaluate(() => localStorage.setItem('srl.advanced', '1'));
  await main.reload();
  assert.equal(await page.$eval('#advanced', (e) => e.checked), true);
  assert.equal(await F.isHidden(page, '#advanced-card'), false);
  assert.equal(await page.evaluate(() => localStorage.getItem('srl.advanced')), '1');

  await F.loadShots(page, shell, [F.shot({ width: 4000, height: 2000 })]);
  await page.click('#sphere');
  assert.equal(await page.$eval('#size', (e) => e.value), 'src');
  await page.click('#advanced');
  assert.equal(await page.$eval('#sphere', (e) => e.checked), false);
  assert.equal(await F.isHidden(page, '#advanced-card'), true);
  assert.equal(await page.evaluate(() => localStorage.getItem('srl.advanced')), '0');
  assert.equal(await page.$eval('#size', (e) => e.options[0].textContent), 'Same as the first shot (4000 × 2000)');
  assert.equal(await page.$eval('#size', (e) => e.options.length), 5);

  await page.evaluate(() => localStorage.setItem('srl.advanced', 'yes'));
  await main.reload();
  assert.equal(await page.$eval('#advanced', (e) => e.checked), false);
  await page.evaluate(() => localStorage.clear());
});

test('failing local storage: the page loads and works, with nothing stored', async () => {
  const ctx = await openPage(browser, server, { ...QUIET, failingStorage: true });
  const { page, shell } = ctx;
  assert.equal(await page.$eval('#advanced', (e) => e.checked), false);
  await page.click('#advanced');
  assert.equal(await F.isHidden(page, '#advanced-card'), false);
  await F.loadShots(page, shell, [F.shot()]);
  assert.equal(await F.view(page), 'ready');
  assert.deepEqual(ctx.problems, []);
  await ctx.context.close();
});

test('without the shell object the page still loads and its controls do no harm', async () => {
  const ctx = await openPage(browser, server, { shell: false });
  const { page } = ctx;
  assert.equal(await F.view(page), 'empty');
  await page.click('#pick-folder');
  await page.click('#advanced');
  await page.click('#report-bug');
  assert.deepEqual(ctx.problems, []);
  await ctx.context.close();
});

test('bad input: markup in names shows as text; zero sizes and rates give no NaN', async () => {
  const { page, shell, problems } = await fresh();
  const tricky = '<b>bold</b> & "quoted" \'single\'';
  await F.loadShots(page, shell, [
    F.shot({ prefix: tricky, dir: '/p/<i>x</i>', width: 0, height: 0 }),
    F.clip({ files: [`/p/${tricky.replace(/\//g, '')}.mov`], fpsNum: 0, fpsDen: 1, width: 0, height: 0 }),
    F.slides({ dir: '/p/a&b', files: ['/p/<img src=x>.png', '/p/"q".png'], count: 2, end: 2 }),
    F.shot({ start: 0, end: 9e15, count: 9e15 }),
  ]);
  assert.deepEqual(await F.rowNames(page), [
    `${tricky}####.png`,
    '<b>bold<b> & "quoted" \'single\'.mov',
    'Slideshow · a&b',
    'shot_####.png',
  ]);
  assert.equal(await page.$$eval('#shots b, #shots i, #shots img:not(.thumb)', (e) => e.length), 0);
  assert.deepEqual(await page.$$eval('.slides li', (e) => e.map((x) => x.textContent)), ['<img src=x>.png', '"q".png']);
  // The first clip's rate 0/1 is added and chosen; the render would be refused by the native side.
  assert.equal(await page.$eval('#fps', (e) => e.value), '0/1');
  assert.equal(await F.text(page, '#fps + .dd .dd-btn'), '0 fps▾');
  const body = await page.$eval('body', (b) => b.innerText);
  assert.doesNotMatch(body, /NaN|undefined|Infinity/);
  assert.match(await F.text(page, '#total-line'), /^\? seconds in total$/);
  assert.deepEqual(F.unexpected(problems, /Failed to load resource/), []);
});
