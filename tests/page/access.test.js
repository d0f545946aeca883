'use strict';
// The page for keyboard and screen-reader users, in headless Chromium with the fake shell: axe-core
// in every state the page reaches, in both colour schemes; where the focus lands after each view
// change; what the spoken line says; the focus ring's contrast, measured on screenshots; the report
// dialog's states; banners that keep out of the focus's way and can be reached over a dialog.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { launchBrowser, openPage } = require('./fake-shell');
const { startServer } = require('./serve');
const F = require('./fixtures');

const AXE = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
// Left out: contrast, which the page's fixed colours decide, and the landmark rules, which help
// skip about a web site's pages and have nothing to skip to in one window showing one view.
const AXE_OFF = ['color-contrast', 'landmark-one-main', 'region'];
const QUIET = { siteVersion: '0.6.0' };

let browser;
let server;
let main;
let decoder; // a blank page whose canvas reads screenshots

before(async () => {
  browser = await launchBrowser();
  server = await startServer();
  main = await openPage(browser, server, QUIET);
  // In a context of its own: a second page in the page's context would put the page in the background.
  decoder = await (await browser.newContext()).newPage();
});

after(async () => {
  await browser.close();
  await server.close();
});

async function fresh(scheme = 'light') {
  await main.page.emulateMedia({ colorScheme: scheme });
  await main.page.evaluate(() => localStorage.clear());
  await main.reload();
  return main;
}

// Where the focus is: "row {n} {part}" in the shot list, "dialog: …" or "banner: …", else the id.
const focusAt = (page) =>
  page.evaluate(() => {
    const a = document.activeElement;
    if (!a || a === document.body) return 'body';
    const row = a.closest('#shots > li');
    if (row) return `row ${Array.from(row.parentNode.children).indexOf(row) + 1} ${a.dataset.part}`;
    const box = a.closest('.modal-card, .upd-banner');
    const where = box && (box.classList.contains('upd-banner') ? 'banner' : 'dialog');
    if (box) return `${where}: ${a.id || a.textContent || a.className}`;
    return a.id || a.tagName;
  });

async function press(page, selector, key = 'Enter') {
  await page.focus(selector);
  await page.keyboard.press(key);
}

// The report dialog opened by keyboard, once its description has taken the focus (60 ms later).
async function openReport(page, via = '#report-bug') {
  await press(page, via);
  await page.waitForSelector('.modal');
  await page.waitForTimeout(100);
}

// Shots in, then Make video by keyboard: the rendering view with Cancel focused.
async function rendering(page, shell, infos = [F.shot()]) {
  await F.loadShots(page, shell, infos);
  await press(page, '#render');
  await F.waitForView(page, 'rendering');
}

// ---- axe-core ----

async function axeViolations(page) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.evaluate(AXE);
  const result = await page.evaluate((off) => {
    const rules = Object.fromEntries(off.map((id) => [id, { enabled: false }]));
    return window.axe.run(document, { rules, resultTypes: ['violations'] });
  }, AXE_OFF);
  return result.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(' | ')}`);
}

test('axe-core finds nothing in any state the page reaches, light or dark', async () => {
  const pictures = F.pictureFolder();
  const found = [];
  try {
    for (const scheme of ['light', 'dark']) {
      const { page, shell, problems } = await fresh(scheme);
      const check = async (state) => {
        for (const v of await axeViolations(page)) found.push(`${scheme}, ${state}: ${v}`);
      };
      await check('empty');
      await shell.rejectOnce('scan_sequence', 'Nothing usable was dropped.');
      await shell.drop(['/x/notes.txt']);
      await page.waitForSelector('#scan-error:not([hidden])');
      await check('empty with a scan error');
      await shell.resolveOnce('probe_audio', { duration: 30 });
      await shell.drop(['/a/voice.wav']);
      await page.waitForFunction(() => document.getElementById('scan-error').textContent.startsWith('Audio added'));
      await check('empty with the audio note');

      // Every kind of shot, every row warning and note, thumbnails, the Advanced card.
      await shell.resolve('thumbnail', pictures.picture);
      await F.loadShots(page, shell, [
        F.shot({ missing: 2, sizeMismatch: true, otherSequences: 1, width: 5000, height: 2500, count: 20, end: 20 }),
        F.clip(),
        F.slides({ width: 640, height: 480 }),
      ]);
      await page.click('#fps + .dd .dd-btn');
      await page.click('#fps + .dd [role="option"]:text-is("24 fps")');
      await page.click('#advanced');
      await page.click('#sphere');
      await page.click('#shots details summary');
      await page.waitForFunction(() => document.querySelectorAll('#shots img.thumb.shown').length === 3);
      await check('ready, every note and warning');
      await press(page, '#size-dd', 'ArrowDown');
      await check('ready, a drop-down open');
      await page.keyboard.press('Escape');
      await page.evaluate(() => Stillreel.showBanner('Skipped: notes.txt is not a picture.'));
      await check('ready with a banner');
      await page.evaluate(() => Feedback.noteError('boom', 'x.js:1', ''));
      await check('ready with a banner and its action');

      await press(page, '#render');
      await page.waitForSelector('.modal');
      await check('the frame-rate question');
      await page.click('.modal button:text-is("Re-time to 24 fps")');
      await F.waitForView(page, 'rendering');
      await shell.emit('render-stage', 'Preparing picture 1 of 3…');
      await shell.emit('render-progress', { frame: 10, total: 40 });
      await check('rendering');
      await shell.emit('render-done', '/p/out/Combined.mp4');
      await F.waitForView(page, 'done');
      await check('done');
      await shell.emit('render-error', 'Conversion failed!\nframe=  12');
      await F.waitForView(page, 'failed');
      await check('failed');

      await page.click('#report-failed');
      await page.waitForSelector('.modal');
      await check('the problem report');
      await page.click('.modal button:text-is("Email it")');
      await check('the problem report, refused empty');
      await page.click('.seg button:text-is("Suggest a feature")');
      await page.evaluate(() => Stillreel.showBanner('Report copied'));
      await check('the feature idea with a banner over it');
      await page.keyboard.press('Escape');

      await page.click('#check-updates');
      await page.waitForSelector('.upd-banner button[title="Dismiss"]');
      await check('the update banner');
      assert.deepEqual(F.unexpected(problems), []);
    }
    assert.deepEqual(found, []);
  } finally {
    pictures.cleanup();
  }
});

// ---- Focus after a view change ----

// Polls where the focus is until it is the expected place or 2 s have passed; the last place seen.
async function focusSettles(page, expected) {
  let at;
  for (const end = Date.now() + 2000; Date.now() < end; ) {
    at = await focusAt(page);
    if (at === expected) break;
    await page.waitForTimeout(20);
  }
  return at;
}

test('after each view change the focus lands on the control used next', async () => {
  const key = (selector) => ({ page }) => press(page, selector);
  const emit = (event, payload) => ({ shell }) => shell.emit(event, payload);
  const oneShot = ({ page, shell }) => F.loadShots(page, shell, [F.shot()]);
  const inRender = ({ page, shell }) => rendering(page, shell);
  // [what changes, set-up (ends with the focus where the user has it), the change, where the focus lands]
  const cases = [
    [
      'shots added through Choose folders…',
      async ({ shell }) => {
        await shell.resolveOnce('openDialog', ['/p/frames']);
        await shell.resolveOnce('scan_sequence', { cells: [F.shot(), F.clip()], skipped: [] });
      },
      key('#pick-folder'),
      'row 1 grip',
    ],
    [
      'the soundtrack removed',
      async ({ page, shell }) => {
        await F.loadShots(page, shell, [F.shot()]);
        await shell.resolveOnce('probe_audio', { duration: 2 });
        await shell.drop(['/a/voice.wav']);
        await page.waitForSelector('#remove-audio:not([hidden])');
      },
      key('#remove-audio'),
      'add-audio',
    ],
    ['Make video', oneShot, key('#render'), 'cancel'],
    [
      'Cancel, once the render says it is cancelled',
      async ({ page, shell }) => {
        await rendering(page, shell);
        await page.keyboard.press('Enter');
        await shell.waitForCall('cancel_render');
        assert.equal(await focusAt(page), 'cancel', 'the view stays until the render answers');
      },
      emit('render-cancelled', null),
      'render',
    ],
    ['the render finishing', inRender, emit('render-done', '/p/v.mp4'), 'reveal'],
    ['the render failing', inRender, emit('render-error', 'No.'), 'report-failed'],
    [
      'the render refused',
      async ({ page, shell }) => {
        await F.loadShots(page, shell, [F.shot()]);
        await shell.rejectOnce('start_render', 'A render is already running.');
      },
      key('#render'),
      'report-failed',
    ],
    [
      'Make another',
      async ({ page, shell }) => {
        await rendering(page, shell);
        await shell.emit('render-done', '/p/v.mp4');
      },
      key('#again'),
      'pick-folder',
    ],
    [
      'Back',
      async ({ page, shell }) => {
        await rendering(page, shell);
        await shell.emit('render-error', 'No.');
      },
      key('#back'),
      'render',
    ],
    ['Start over', oneShot, key('#clear'), 'pick-folder'],
    [
      "a banner's ✕",
      async ({ page, shell }) => {
        await F.loadShots(page, shell, [F.shot()]);
        await page.focus('#change-output');
        await page.evaluate(() => Stillreel.showBanner('Skipped: x'));
        // The banner is the page's last stop.
        for (let i = 0; i < 20 && !(await focusAt(page)).startsWith('banner'); i++) {
          await page.keyboard.press('Tab');
        }
        assert.equal(await focusAt(page), 'banner: ✕');
      },
      ({ page }) => page.keyboard.press('Enter'),
      'auto-update', // the stop Tab came from
    ],
    [
      "a banner's action",
      async ({ page }) => {
        await page.route('**/version.json', (r) =>
          r.fulfill({
            status: 200,
            contentType: 'application/json',
            headers: { 'Access-Control-Allow-Origin': '*' },
            body: '{"version":"9.0.0"}',
          })
        );
        await page.click('#check-updates');
        await page.waitForSelector('.upd-banner .primary-sm');
        await page.focus('#open-help');
        await page.focus('.upd-banner .primary-sm');
      },
      ({ page }) => page.keyboard.press('Enter'),
      'open-help',
    ],
    [
      'a banner replaced by a newer one',
      async ({ page }) => {
        await page.focus('#suggest');
        await page.evaluate(() => Stillreel.showBanner('first'));
        await page.focus('.upd-banner .link');
      },
      ({ page }) => page.evaluate(() => Stillreel.showBanner('second')),
      'suggest',
    ],
    [
      "a banner's ✕ over the report dialog",
      async ({ page }) => {
        await openReport(page);
        await page.focus('.modal button:text-is("Email it")');
        await page.evaluate(() => Stillreel.showBanner('Report copied'));
        await page.keyboard.press('Tab');
        assert.equal(await focusAt(page), 'banner: ✕');
      },
      ({ page }) => page.keyboard.press('Enter'),
      'dialog: Email it',
    ],
  ];
  const wrong = [];
  for (const [change, setup, act, expected] of cases) {
    const ctx = await fresh();
    await setup(ctx);
    await act(ctx);
    const at = await focusSettles(ctx.page, expected);
    if (at !== expected) wrong.push(`${change}: ${at}, not ${expected}`);
    await ctx.page.unroute('**/version.json');
  }
  assert.deepEqual(wrong, []);
});

test('the focus is not taken from where the user has put it', async () => {
  const { page, shell } = await fresh();
  // Shots dropped while a footer box has the focus.
  await page.focus('#advanced');
  await F.loadShots(page, shell, [F.shot()]);
  assert.equal(await focusAt(page), 'advanced');
  // A render ending while the user is in the footer.
  await rendering(page, shell);
  await page.focus('#check-updates');
  await shell.emit('render-done', '/p/v.mp4');
  await F.waitForView(page, 'done');
  assert.equal(await focusAt(page), 'check-updates');
  // Or while the report dialog is open: it keeps the focus, and gives it back to its opener.
  await press(page, '#again');
  await rendering(page, shell);
  await openReport(page);
  await shell.emit('render-error', 'No.');
  await F.waitForView(page, 'failed');
  assert.equal(await focusAt(page), 'dialog: fb-text');
  await page.keyboard.press('Escape');
  assert.equal(await focusAt(page), 'report-bug');
  // A banner's ✕ clicked with the pointer hands the focus back too; a banner that goes while the
  // focus is elsewhere leaves it there.
  await page.focus('#back');
  await page.evaluate(() => Stillreel.showBanner('x'));
  await page.click('.upd-banner .link');
  assert.equal(await focusAt(page), 'back');
  await page.evaluate(() => Stillreel.showBanner('y'));
  await page.evaluate(() => document.querySelector('.upd-banner').remove());
  assert.equal(await focusAt(page), 'back');
});

test("a banner that times out while it has the focus gives it back, each script's banner alike", async () => {
  const T0 = Date.parse('2026-03-01T09:00:00Z');
  const ctx = await openPage(browser, server, {
    ...QUIET,
    beforeLoad: async (p) => {
      await p.clock.install({ time: T0 });
      await p.clock.pauseAt(T0 + 1000);
    },
  });
  try {
    const { page } = ctx;
    // [how the banner is shown, its lifetime]
    const banners = [
      [() => Stillreel.showBanner('main'), 12000],
      [() => Feedback.noteError('boom', 'x.js:1', ''), 14000],
      [() => document.getElementById('check-updates').click(), 20000],
    ];
    for (const [show, ms] of banners) {
      await page.focus('#open-help');
      await page.evaluate(show);
      await page.waitForSelector('.upd-banner');
      await page.focus('.upd-banner .link');
      await page.clock.runFor(ms - 1);
      assert.equal(await focusAt(page), 'banner: ✕');
      await page.clock.runFor(1);
      assert.equal(await page.locator('.upd-banner').count(), 0);
      assert.equal(await focusAt(page), 'open-help');
    }
    // With the control it came from gone, the view's own control takes it.
    await page.focus('#pick-file');
    await page.evaluate(() => Stillreel.showBanner('main'));
    await page.focus('.upd-banner .link');
    await page.evaluate(() => {
      document.getElementById('pick-file').hidden = true;
    });
    await page.clock.runFor(12000);
    assert.equal(await focusAt(page), 'pick-folder');
  } finally {
    await ctx.context.close();
  }
});

// ---- The spoken line ----

test('the spoken line says each stage once and how the render ended, politely, and nothing else', async () => {
  const { page, shell } = await fresh();
  assert.deepEqual(
    await page.$$eval('[aria-live]', (all) => all.map((n) => [n.id, n.getAttribute('aria-live'), n.textContent])),
    [['live', 'polite', '']]
  );
  await page.evaluate(() => {
    window.__said = [];
    new MutationObserver((records) => {
      for (const r of records) for (const n of r.addedNodes) window.__said.push(n.textContent);
    }).observe(document.getElementById('live'), { childList: true, subtree: true });
  });
  const said = async () => page.evaluate(() => window.__said.splice(0));
  const progress = async (frames, total) => {
    for (const frame of frames) await shell.emit('render-progress', { frame, total });
  };

  // [how the render goes (after Make video), what is said]
  const renders = [
    [
      async () => {
        for (const n of [1, 2, 3]) await shell.emit('render-stage', `Preparing picture ${n} of 3…`);
        await shell.emit('render-stage', 'Making the video…');
        await progress([4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 48], 48);
        await shell.emit('render-done', '/p/frames/shot.mp4');
      },
      ['Preparing picture 1 of 3…', 'Making the video…', 'Your video is ready.'],
    ],
    [
      async () => {
        await shell.emit('render-stage', 'Making the video…');
        await progress([10, 20], 48);
        await shell.emit('render-error', 'Conversion failed!');
      },
      ['Making the video…', 'Something went wrong: Conversion failed!'],
    ],
    [() => shell.emit('render-error', ''), ['Something went wrong: The encoder stopped unexpectedly.']],
    [() => shell.emit('render-cancelled', null), ['The video was cancelled.']],
    [() => shell.emit('render-cancelled', null), ['The video was cancelled.']],
  ];
  await F.loadShots(page, shell, [F.shot()]);
  for (const [run, expected] of renders) {
    await press(page, '#render');
    await F.waitForView(page, 'rendering');
    await run();
    await page.waitForFunction(() => document.body.dataset.view !== 'rendering');
    assert.deepEqual(await said(), expected);
    if (await F.view(page) !== 'ready') await press(page, (await F.view(page)) === 'done' ? '#again' : '#back');
    if (await F.view(page) === 'empty') await F.loadShots(page, shell, [F.shot()]);
  }
  await shell.rejectOnce('start_render', 'A render is already running.');
  await press(page, '#render');
  await F.waitForView(page, 'failed');
  assert.deepEqual(await said(), ['Something went wrong: A render is already running.']);

  // A render that ends under the report dialog is still heard: the line stays out of the inert page.
  await press(page, '#back');
  await press(page, '#render');
  await F.waitForView(page, 'rendering');
  await openReport(page);
  await shell.emit('render-done', '/p/frames/shot.mp4');
  assert.equal(await page.$eval('#live', (n) => n.inert || !!n.closest('[inert]')), false);
  const cdp = await page.context().newCDPSession(page);
  const { nodes } = await cdp.send('Accessibility.getFullAXTree');
  await cdp.detach();
  const byId = new Map(nodes.map((n) => [n.nodeId, n]));
  const politeAbove = (n) => {
    for (let at = n; at; at = byId.get(at.parentId)) {
      if ((at.properties || []).some((p) => p.name === 'live' && p.value.value === 'polite')) return true;
    }
    return false;
  };
  const spoken = nodes.filter(
    (n) => !n.ignored && n.role.value === 'StaticText' && n.name.value === 'Your video is ready.'
  );
  assert.equal(spoken.filter(politeAbove).length, 1, 'the message is in the accessibility tree, in the polite region');
});

// ---- The focus ring ----

function luminance([r, g, b]) {
  const lin = (c) => {
    const s = c / 255;
    return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}

function contrast(a, b) {
  const [x, y] = [luminance(a), luminance(b)].sort((p, q) => q - p);
  return (x + 0.05) / (y + 0.05);
}

// Pixels of a screenshot at the given points, [r, g, b] each.
async function pixels(png, points) {
  return decoder.evaluate(
    async ({ b64, points }) => {
      const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
      const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
      const g = canvas.getContext('2d');
      g.drawImage(bitmap, 0, 0);
      const data = g.getImageData(0, 0, bitmap.width, bitmap.height).data;
      return points.map(([x, y]) => Array.from(data.slice((y * bitmap.width + x) * 4, (y * bitmap.width + x) * 4 + 3)));
    },
    { b64: png.toString('base64'), points }
  );
}

// Where bands of a ring lie, in px from the control's edge, outwards positive: the ring itself, and
// what lies on its inner and its outer side.
const OUTSET = { ring: [2, 4], inner: [0, 2], outer: [4, 7] };
const INSET = { ring: [-2, 0], inner: [-4, -2], outer: [1, 3] };
const ACTIVE = { ring: [-2, 0], inner: [-5, -3], outer: [0, 2] };

// For each side of the element, a pixel wholly inside each band, at the side's middle.
function bandPoints(rect, bands) {
  const mx = Math.floor(rect.x + rect.width / 2);
  const my = Math.floor(rect.y + rect.height / 2);
  const right = rect.x + rect.width;
  const bottom = rect.y + rect.height;
  const at = {
    top: ([a, b]) => [mx, Math.ceil(rect.y - b)],
    bottom: ([a]) => [mx, Math.ceil(bottom + a)],
    left: ([a, b]) => [Math.ceil(rect.x - b), my],
    right: ([a]) => [Math.ceil(right + a), my],
  };
  return Object.entries(at).flatMap(([side, f]) =>
    ['ring', 'inner', 'outer'].map((band) => ({ side, band, point: f(bands[band]) }))
  );
}

// The ring's weakest contrast with what lies on either side of it, over the element's four sides.
async function ringContrast(page, selector, bands) {
  const rect = await page.$eval(selector, (e) => {
    e.scrollIntoView({ block: 'center' });
    const r = e.getBoundingClientRect();
    return { x: r.x, y: r.y, width: r.width, height: r.height };
  });
  const png = await page.screenshot({ animations: 'disabled', caret: 'hide' });
  const spots = bandPoints(rect, bands);
  const colours = await pixels(png, spots.map((s) => s.point));
  const bySide = {};
  spots.forEach((s, k) => ((bySide[s.side] = bySide[s.side] || {})[s.band] = colours[k]));
  const sides = Object.entries(bySide).map(([side, c]) => ({
    side,
    ratio: Math.min(contrast(c.ring, c.inner), contrast(c.ring, c.outer)),
    colours: c,
  }));
  return sides.reduce((low, s) => (s.ratio < low.ratio ? s : low));
}

const weakness = (low) => `${low.ratio.toFixed(2)} on the ${low.side} ${JSON.stringify(low.colours || '')}`;

test('the focus ring stands out 3:1 from what surrounds it, light and dark, and is never clipped', async () => {
  const weak = [];
  for (const scheme of ['light', 'dark']) {
    const { page, shell } = await fresh(scheme);
    // [where, how the page gets there, the focused control, the ring's bands]
    const cases = [
      ['the drop zone', null, '#pick-folder', OUTSET],
      ['the footer box', null, '#advanced', OUTSET],
      ['the footer link', null, '#check-updates', OUTSET],
      ['Make video', () => F.loadShots(page, shell, [F.shot(), F.shot({ prefix: 'b_' })]), '#render', OUTSET],
      ['a row arrow', null, '#shots > li:nth-child(2) [data-part="up"]', OUTSET],
      ['a row handle', null, '#shots > li:nth-child(1) [data-part="grip"]', OUTSET],
      ['the drop-down', null, '#fps-dd', OUTSET],
      ['the slider', null, '#quality', OUTSET],
      ['the banner ✕', () => page.evaluate(() => Feedback.noteError('boom', '', '')), '.upd-banner .link', OUTSET],
      ['the banner action', null, '.upd-banner .primary-sm', OUTSET],
      ['Report a problem (on)', () => openReport(page), '.seg button:nth-child(1)', INSET],
      ['Suggest a feature (off)', null, '.seg button:nth-child(2)', INSET],
      ['the description', null, '.fb-text', OUTSET],
      ['Email it', null, '.modal-actions .primary-sm', OUTSET],
      // Its red outline when refused empty lies inside the ring.
      ['the description refused', () => page.keyboard.press('Enter'), '.fb-text.bad', OUTSET],
    ];
    for (const [where, reach, selector, bands] of cases) {
      if (reach) await reach();
      await page.focus(selector);
      assert.ok(await page.$eval(selector, (e) => e.matches(':focus-visible')), `${where} shows keyboard focus`);
      const low = await ringContrast(page, selector, bands);
      if (low.ratio < 3) weak.push(`${scheme}, ${where}: ${weakness(low)}`);
    }
    await page.keyboard.press('Escape');

    // The open drop-down's highlighted entry: Enter's choice stands out from the menu and its own tint.
    await press(page, '#size-dd', 'ArrowDown');
    const low = await ringContrast(page, '#size-dd-menu [role="option"].active', ACTIVE);
    if (low.ratio < 3) weak.push(`${scheme}, the highlighted entry: ${weakness(low)}`);
    await page.keyboard.press('Escape');
  }
  assert.deepEqual(weak, []);
});

test('every Tab stop of the settings view and of the report dialog shows a ring of 3:1', async () => {
  const weak = [];
  for (const scheme of ['light', 'dark']) {
    const { page, shell } = await fresh(scheme);
    await F.loadShots(page, shell, [F.slides(), F.clip(), F.shot({ missing: 3 })]);
    await shell.resolveOnce('probe_audio', { duration: 2 });
    await shell.drop(['/a/voice.wav']);
    await page.waitForSelector('#remove-audio:not([hidden])');
    await page.click('#advanced');
    // Each stop once, from the first: a stop seen again ends the round.
    const sweep = async (where) => {
      const seen = new Set();
      for (let i = 0; i < 60; i++) {
        await page.keyboard.press('Tab');
        const id = await page.evaluate(() => {
          const a = document.activeElement;
          if (a === document.body) return 'out'; // past the last stop, in the browser's own controls
          if (!a.dataset.stop) a.dataset.stop = String(document.querySelectorAll('[data-stop]').length + 1);
          return a.dataset.stop;
        });
        if (seen.has(id)) return;
        seen.add(id);
        if (id === 'out') continue;
        const selector = `[data-stop="${id}"]`;
        const name = await page.$eval(
          selector,
          (e) => e.id || e.getAttribute('aria-label') || e.textContent.trim() || e.className
        );
        const inSeg = await page.$eval(selector, (e) => !!e.closest('.seg'));
        const low = await ringContrast(page, selector, inSeg ? INSET : OUTSET);
        if (low.ratio < 3) weak.push(`${scheme}, ${where}, ${name}: ${weakness(low)}`);
      }
      weak.push(`${scheme}, ${where}: no end to the Tab round`);
    };
    await sweep('settings');
    await openReport(page);
    await sweep('report dialog');
  }
  assert.deepEqual(weak, []);
});

// ---- The report dialog's states ----

test('the report type is told by aria-pressed; an empty description is invalid after Email it', async () => {
  const { page } = await fresh();
  const state = () =>
    page.evaluate(() => ({
      pressed: Array.from(document.querySelectorAll('.seg button'), (b) => b.getAttribute('aria-pressed')),
      invalid: document.querySelector('.fb-text').getAttribute('aria-invalid'),
      bad: document.querySelector('.fb-text').classList.contains('bad'),
    }));
  await openReport(page, '#suggest');
  // [step, how, pressed after, invalid after]
  const steps = [
    ['opened for an idea', null, ['false', 'true'], null],
    ['Report a problem', () => page.click('.seg button:nth-child(1)'), ['true', 'false'], null],
    ['typing before Email it', () => page.fill('.fb-text', ' '), ['true', 'false'], null],
    [
      'Email it with spaces only',
      async () => {
        await page.click('.modal button:text-is("Email it")');
        assert.equal(await focusAt(page), 'dialog: fb-text');
      },
      ['true', 'false'],
      'true',
    ],
    ['typing a word', () => page.fill('.fb-text', 'It'), ['true', 'false'], null],
    ['emptied again', () => page.fill('.fb-text', ''), ['true', 'false'], 'true'],
    ['Suggest a feature', () => page.click('.seg button:nth-child(2)'), ['false', 'true'], 'true'],
  ];
  for (const [step, act, pressed, invalid] of steps) {
    if (act) await act();
    assert.deepEqual(await state(), { pressed, invalid, bad: invalid === 'true' }, step);
  }
  // A screen reader hears the pressed state.
  const cdp = await page.context().newCDPSession(page);
  const { nodes } = await cdp.send('Accessibility.getFullAXTree');
  await cdp.detach();
  const pressedOf = (name) => {
    const n = nodes.find((x) => !x.ignored && x.role.value === 'button' && x.name.value === name);
    const p = (n.properties || []).find((x) => x.name === 'pressed');
    return p && p.value.value;
  };
  assert.deepEqual([pressedOf('Report a problem'), pressedOf('Suggest a feature')], ['false', 'true']);
  // A new dialog starts clean.
  await page.keyboard.press('Escape');
  await openReport(page);
  assert.deepEqual(await state(), { pressed: ['true', 'false'], invalid: null, bad: false });
});

// ---- Banners ----

// Whether the banner covers the element's box or its focus ring.
const covered = (page, selector) =>
  page.evaluate((sel) => {
    const a = document.querySelector(sel).getBoundingClientRect();
    const banner = document.querySelector('.upd-banner');
    if (!banner) return false;
    const b = banner.getBoundingClientRect();
    return a.left - 4 < b.right && a.right + 4 > b.left && a.top - 4 < b.bottom && a.bottom + 4 > b.top;
  }, selector);

test('a banner keeps clear of the focused control, and over a dialog Tab and the pointer reach it', async () => {
  for (const setup of [null, (page, shell) => F.loadShots(page, shell, [F.shot(), F.clip(), F.slides()])]) {
    const { page, shell } = await fresh();
    if (setup) await setup(page, shell);
    await page.evaluate(() => Stillreel.showBanner('Skipped: a long sentence about what could not be used here.'));
    // With the footer at the window's bottom edge the banner lies over its boxes.
    if (!setup) assert.equal(await covered(page, '#advanced'), true);
    for (const id of ['#advanced', '#auto-update', '#check-updates', '#suggest']) {
      await page.focus(id);
      await page.keyboard.press('Shift+Tab');
      await page.keyboard.press('Tab');
      assert.equal(await covered(page, id), false, `${id} under the banner (${await F.view(page)})`);
      const reached = await page.$eval(id, (e) => {
        const r = e.getBoundingClientRect();
        return document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2) === e;
      });
      assert.ok(reached, `${id} is what the pointer reaches`);
    }
    // Away from the footer, the banner goes back to the bottom edge.
    await page.focus(setup ? '#add-audio' : '#pick-folder');
    const gap = await page.$eval('.upd-banner', (b) => window.innerHeight - b.getBoundingClientRect().bottom);
    assert.equal(Math.round(gap), 16);
  }

  // Over a dialog: above the overlay, in the Tab cycle, and clickable.
  const { page } = await fresh();
  await openReport(page);
  await page.evaluate(() => Stillreel.showBanner('Report copied'));
  const stops = new Set();
  for (let i = 0; i < 14; i++) {
    await page.keyboard.press('Tab');
    stops.add(await focusAt(page));
  }
  assert.ok(stops.has('banner: ✕'), [...stops].join(' | '));
  assert.ok([...stops].every((s) => s.startsWith('dialog') || s.startsWith('banner')), [...stops].join(' | '));
  const dismiss = await page.locator('.upd-banner .link').boundingBox();
  const hit = await page.evaluate(
    ([x, y]) => document.elementFromPoint(x, y) === document.querySelector('.upd-banner .link'),
    [dismiss.x + dismiss.width / 2, dismiss.y + dismiss.height / 2]
  );
  assert.ok(hit, 'the pointer reaches the banner over the overlay');
  await page.mouse.click(dismiss.x + dismiss.width / 2, dismiss.y + dismiss.height / 2);
  assert.equal(await page.locator('.upd-banner').count(), 0);
  assert.ok((await focusAt(page)).startsWith('dialog'), await focusAt(page));
  assert.equal(await page.locator('.modal').count(), 1);
});
