'use strict';
// The shot list (pointer-drag reordering, arrows, remove, Sort by name, seconds per picture), the
// page's drop-downs, and the settings that follow the shots, in headless Chromium.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const F = require('./fixtures');

const { fresh } = F.sharedPage();

const three = () => [F.shot({ prefix: 'a_' }), F.shot({ prefix: 'b_' }), F.shot({ prefix: 'c_' })];
const order = async (page) => (await F.rowNames(page)).map((n) => n.replace('####.png', ''));

// Presses row i's handle, moves the pointer by dy in a few steps and, unless told not to, releases.
async function dragRow(page, i, dy, { release = true } = {}) {
  const box = await page.$eval(`#shots > li:nth-child(${i + 1}) .grip`, (g) => {
    g.scrollIntoView({ block: 'center' });
    const r = g.getBoundingClientRect();
    return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
  });
  await page.mouse.move(box.x, box.y);
  await page.mouse.down();
  await page.mouse.move(box.x, box.y + dy / 2, { steps: 3 });
  await page.mouse.move(box.x, box.y + dy, { steps: 3 });
  if (release) await page.mouse.up();
}

const pitchOf = (page) =>
  page.$$eval('#shots > li', (rows) => rows[1].getBoundingClientRect().top - rows[0].getBoundingClientRect().top);

test('dragging a handle: halves go towards the end, the ends clamp, and rows make room', async () => {
  const { page, shell, problems } = await fresh();
  await F.loadShots(page, shell, three());
  const pitch = await pitchOf(page);
  assert.ok(pitch > 40, `pitch ${pitch}`);

  // While dragging: the row follows the pointer, rows it passes move up by its height.
  await dragRow(page, 0, pitch * 1.5, { release: false });
  // The shifts as set (the other rows glide there over 0.12 s).
  const during = await page.$$eval('#shots > li', (rows) =>
    rows.map((r) => ({ dragging: r.classList.contains('dragging'), shift: new DOMMatrix(r.style.transform || 'none').m42 }))
  );
  const height = await page.$eval('#shots > li', (r) => r.getBoundingClientRect().height);
  assert.deepEqual(during.map((r) => r.dragging), [true, false, false]);
  assert.ok(Math.abs(during[0].shift - pitch * 1.5) < 1.5, `dragged row at ${during[0].shift}`);
  for (const r of during.slice(1)) assert.ok(Math.abs(r.shift + height) < 1.5, `shift ${r.shift} for height ${height}`);
  await page.mouse.up();
  assert.deepEqual(await order(page), ['b_', 'c_', 'a_']);
  assert.equal(await page.$$eval('#shots > li.dragging', (r) => r.length), 0);

  // The last row up by 1.5 pitches lands at index 1, not 0.
  await dragRow(page, 2, -pitch * 1.5);
  assert.deepEqual(await order(page), ['b_', 'a_', 'c_']);
  // Far beyond either end stops there.
  await dragRow(page, 0, pitch * 20);
  assert.deepEqual(await order(page), ['a_', 'c_', 'b_']);
  await dragRow(page, 2, -pitch * 20);
  assert.deepEqual(await order(page), ['b_', 'a_', 'c_']);

  // Released where it started (a little off): nothing moves and nothing is rebuilt.
  await page.$$eval('#shots > li', (rows) => rows.forEach((r) => (r.dataset.mark = 'old')));
  await dragRow(page, 1, pitch * 0.4);
  assert.deepEqual(await order(page), ['b_', 'a_', 'c_']);
  assert.deepEqual(await page.$$eval('#shots > li', (rows) => rows.map((r) => [r.dataset.mark, r.style.transform])), [
    ['old', ''],
    ['old', ''],
    ['old', ''],
  ]);
  assert.deepEqual(problems, []);
});

test('a drag never starts a file drag, and with one shot the handle does nothing', async () => {
  const { page, shell } = await fresh();
  await F.loadShots(page, shell, [F.shot()]);
  assert.equal(await F.isHidden(page, '#sort-name'), true);
  assert.deepEqual(await page.$$eval('.rowbtns button', (b) => b.map((x) => `${x.textContent}:${x.disabled}:${x.title}`)), [
    '↑:true:Move up',
    '↓:true:Move down',
    '✕:false:Remove this shot',
  ]);
  assert.deepEqual(await page.$eval('.grip', (g) => [g.textContent, g.title, g.getAttribute('aria-label')]), [
    '⋮⋮',
    'Drag to reorder',
    'Drag to reorder',
  ]);
  await page.evaluate(() => {
    window.__dragstarts = 0;
    document.addEventListener('dragstart', () => window.__dragstarts++);
  });
  await dragRow(page, 0, 80, { release: false });
  assert.equal(await page.$$eval('#shots > li.dragging', (r) => r.length), 0);
  await page.mouse.up();
  await F.loadShots(page, shell, [F.shot({ prefix: 'z_' })]);
  await dragRow(page, 0, 80);
  assert.deepEqual(await order(page), ['z_', 'shot_']);
  assert.equal(await page.evaluate(() => window.__dragstarts), 0);
  assert.equal(await F.isHidden(page, '#sort-name'), false);
});

test('arrows and remove; removing the last shot keeps the choices for the next drop', async () => {
  const { page, shell } = await fresh();
  await F.loadShots(page, shell, three());
  const disabled = () => page.$$eval('#shots > li', (rows) => rows.map((r) => Array.from(r.querySelectorAll('.rowbtns button'), (b) => b.disabled).slice(0, 2)));
  assert.deepEqual(await disabled(), [[true, false], [false, false], [false, true]]);
  await page.click('#shots > li:nth-child(1) button[title="Move down"]');
  assert.deepEqual(await order(page), ['b_', 'a_', 'c_']);
  await page.click('#shots > li:nth-child(3) button[title="Move up"]');
  assert.deepEqual(await order(page), ['b_', 'c_', 'a_']);
  assert.equal(await F.text(page, '#shots-title'), 'Shots (3)');
  await page.click('#shots > li:nth-child(2) button[title="Remove this shot"]');
  assert.deepEqual(await order(page), ['b_', 'a_']);
  assert.equal(await F.text(page, '#shots-title'), 'Shots (2)');
  assert.equal(await F.text(page, '#total-line'), '4.0 seconds in total');

  // The user's choices: a frame rate, a size and an output path.
  await page.click('#fps + .dd .dd-btn');
  await page.click('#fps + .dd [role="option"]:text-is("12 fps")');
  await page.click('#size + .dd .dd-btn');
  await page.click('#size + .dd [role="option"]:has-text("480p")');
  await shell.resolveOnce('saveDialog', '/v/keep');
  await page.click('#change-output');
  await page.waitForFunction(() => document.getElementById('output').textContent === '/v/keep.mp4');
  await page.click('#shots > li:nth-child(1) button[title="Remove this shot"]');
  assert.equal(await F.text(page, '#shots-title'), 'Shot');
  assert.equal(
    await F.text(page, '#shots-hint'),
    'To join several shots into one video, drop more files onto this window, or use “Add pictures or videos…”.'
  );
  await page.click('#shots > li:nth-child(1) button[title="Remove this shot"]');
  assert.equal(await F.view(page), 'empty');

  await F.loadShots(page, shell, [F.clip()]);
  assert.equal(await F.view(page), 'ready');
  assert.equal(await page.$eval('#fps', (e) => e.value), '12/1');
  assert.equal(await page.$eval('#size', (e) => e.value), '480');
  assert.equal(await F.text(page, '#output'), '/v/keep.mp4');
});

test('Sort by name: numbers as numbers, case and accents ignored, ties keep their order', async () => {
  const { page, shell } = await fresh();
  await shell.resolve('thumbnail', '/tmp/none.jpg');
  await F.loadShots(page, shell, [
    F.clip({ files: ['/c/shot 10.mov'] }),
    F.shot({ dir: '/r/Émile', prefix: 'x' }),
    F.clip({ files: ['C:\\c\\Shot 2.mov'] }),
    F.shot({ dir: '/r/emile', prefix: 'X', end: 24 }),
    F.slides({ dir: '/r/alpha' }),
  ]);
  await page.click('#sort-name');
  assert.deepEqual(await F.rowNames(page), ['Slideshow · alpha', 'x####.png', 'X####.png', 'Shot 2.mov', 'shot 10.mov']);
  assert.deepEqual(
    await page.$$eval('#shots .detail', (d) => d.map((e) => e.textContent)).then((d) => d.slice(1, 3)),
    // The project took the first clip's 29.97 fps; X's range is half as long.
    ['48 frames · 1920 × 1080 · 1.6 s', '48 frames · 1920 × 1080 · 0.8 s']
  );
  assert.equal((await shell.calls('thumbnail')).length, 5);
});

test('seconds per picture: what is typed is sanitised and the lengths follow', async () => {
  const { page, shell } = await fresh();
  await F.loadShots(page, shell, [F.slides(), F.clip()]);
  assert.deepEqual(await page.$eval('.holdbox input', (i) => [i.min, i.max, i.step, i.value, i.getAttribute('aria-label')]), [
    '0.5', '60', '0.5', '3', 'Seconds per picture',
  ]);
  assert.equal(await page.$eval('.holdbox', (b) => b.textContent), ' s each');
  assert.deepEqual(await page.$$eval('.slides li', (l) => l.map((e) => e.textContent)), ['a.jpg', 'b.jpg', 'c.jpg']);
  assert.equal(await page.$eval('.slides', (d) => [d.open, d.querySelector('summary').textContent].join('|')), 'false|Order of the pictures');

  // Make the clip's rate differ and answer the question, so that a hold change must forget the answer.
  await page.click('#fps + .dd .dd-btn');
  await page.click('#fps + .dd [role="option"]:text-is("24 fps")');
  await page.click('#render');
  await page.click('.modal button:text-is("Keep their frames (timing will be off)")');
  await F.waitForView(page, 'rendering');
  await shell.emit('render-cancelled', null);
  await F.waitForView(page, 'ready');
  assert.match(await F.text(page, '#fps-note'), /Their frames will be used as they are/);

  for (const [typed, hold] of [['0', '3'], ['', '3'], ['0.2', '0.5'], ['75', '60'], ['1.3', '1.3']]) {
    await page.fill('.holdbox input', typed);
    await page.press('.holdbox input', 'Enter');
    await page.waitForFunction((h) => document.querySelector('.holdbox input').value === h, hold);
    const seconds = (Number(hold) * 3).toFixed(1);
    assert.match(await F.text(page, '#shots > li:first-child .detail'), new RegExp(`· ${seconds.replace('.', '\\.')} s$`), `typed "${typed}"`);
  }
  assert.match(await F.text(page, '#fps-note'), /you'll be asked whether to re-time/);
  assert.equal(await page.evaluate(() => Stillreel.reportState().shots[0].hold), 1.3);
  assert.equal(await F.text(page, '#total-line'), `${(1.3 * 3 + 4).toFixed(1)} seconds in total`);
});

test('drop-downs: mouse, keyboard, one change per choice, one menu open at a time', async () => {
  const { page, shell } = await fresh();
  await F.loadShots(page, shell, [F.shot()]);
  await page.evaluate(() => {
    window.__changes = [];
    for (const id of ['fps', 'size']) {
      document.getElementById(id).addEventListener('change', (e) => window.__changes.push(`${id}=${e.target.value}`));
    }
  });
  const changes = () => page.evaluate(() => window.__changes.slice());
  const menus = () => page.$$eval('.dd-menu', (m) => m.map((x) => !x.hidden));
  const fpsBtn = '#fps + .dd .dd-btn';
  const sizeBtn = '#size + .dd .dd-btn';

  await page.click(sizeBtn);
  assert.deepEqual(await menus(), [false, true]);
  await page.click(fpsBtn);
  assert.deepEqual(await menus(), [true, false]);
  assert.deepEqual(
    await page.$$eval('#fps + .dd [role="option"]', (o) => o.filter((x) => x.getAttribute('aria-selected') === 'true').map((x) => [x.textContent, x.classList.contains('active')])),
    [['✓ 24 fps', true]]
  );
  await page.click(fpsBtn);
  assert.deepEqual(await menus(), [false, false]);
  await page.click(sizeBtn);
  await page.click('h1');
  assert.deepEqual(await menus(), [false, false]);

  // Keyboard: ArrowDown on a closed drop-down opens it and moves from the last highlight.
  await page.focus(fpsBtn);
  await page.keyboard.press('ArrowDown');
  assert.deepEqual(await menus(), [true, false]);
  assert.equal(await page.$eval('#fps + .dd .active', (a) => a.textContent), '25 fps');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('ArrowDown');
  assert.equal(await page.$eval('#fps + .dd .active', (a) => a.textContent), '29.97 fps');
  await page.keyboard.press('Enter');
  assert.deepEqual(await menus(), [false, false]);
  assert.equal(await F.text(page, fpsBtn), '29.97 fps▾');
  assert.deepEqual(await changes(), ['fps=30000/1001']);
  await page.keyboard.press('Escape');

  // Escape closes; the highlight stays for the next opening; ArrowUp stops at the first entry.
  await page.keyboard.press('ArrowUp');
  assert.equal(await page.$eval('#fps + .dd .active', (a) => a.textContent), '25 fps');
  await page.keyboard.press('Escape');
  assert.deepEqual(await menus(), [false, false]);
  for (let i = 0; i < 20; i++) await page.keyboard.press('ArrowUp');
  assert.equal(await page.$eval('#fps + .dd .active', (a) => a.textContent), '1 fps');
  await page.keyboard.press('Enter');

  // ArrowDown opens a drop-down without closing the other one (opened here without the focus,
  // since the focus leaving a drop-down closes it).
  await page.$eval(sizeBtn, (b) => b.click());
  await page.focus(fpsBtn);
  await page.keyboard.press('ArrowDown');
  assert.deepEqual(await menus(), [true, true]);
  await page.click('#size + .dd [role="option"]:has-text("720p")');
  assert.deepEqual(await menus(), [false, false]);
  assert.deepEqual(await changes(), ['fps=30000/1001', 'fps=1/1', 'size=720']);
  assert.equal(await F.text(page, sizeBtn), '720p — 1280 × 720▾');
  // The frame rate chosen by the user counts: the length note follows it.
  assert.equal(await F.text(page, '#total-line'), '48.0 seconds in total');
});

test('frame rates offered by clips are added in order; a chosen rate is not replaced', async () => {
  const { page, shell } = await fresh();
  await F.loadShots(page, shell, [F.shot(), F.clip({ fpsNum: 12500, fpsDen: 1000 }), F.clip({ fpsNum: 50, fpsDen: 1 })]);
  assert.equal(await page.$eval('#fps', (e) => e.value), '12500/1000');
  assert.deepEqual(
    await page.$$eval('#fps option', (o) => o.map((x) => x.textContent)).then((t) => t.slice(4, 7)),
    ['12 fps', '12.5 fps', '15 fps']
  );
  assert.equal(await F.text(page, '#fps + .dd .dd-btn'), '12.5 fps▾');
  assert.equal(await page.$$eval('#fps + .dd [role="option"]', (o) => o.length), 14);
  // Removing the first clip picks the next clip's rate, since the user chose none.
  await page.click('#shots > li:nth-child(2) button[title="Remove this shot"]');
  assert.equal(await page.$eval('#fps', (e) => e.value), '50/1');
  // Once the user chooses, new clips leave the rate alone.
  await page.click('#fps + .dd .dd-btn');
  await page.click('#fps + .dd [role="option"]:text-is("25 fps")');
  await F.loadShots(page, shell, [F.clip({ fpsNum: 60000, fpsDen: 1001 })]);
  assert.equal(await page.$eval('#fps', (e) => e.value), '25/1');
  assert.match(await F.text(page, '#fps-note'), /^2 video clips aren't 25 fps: take\.mov \(50 fps\), take\.mov \(59\.94 fps\)\. /);
  // Moving a shot forgets nothing about the rate.
  await page.click('#shots > li:nth-child(3) button[title="Move up"]');
  assert.equal(await page.$eval('#fps', (e) => e.value), '25/1');
});

test('sizes and notes follow the first shot, the user and 360°', async () => {
  const { page, shell } = await fresh();
  await F.loadShots(page, shell, [F.shot({ width: 5000, height: 3000, defaultOutput: '/p/frames/shot (3).mp4' })]);
  const notes = () =>
    page.evaluate(() =>
      Object.fromEntries(
        ['size-note', 'big-note', 'sphere-note', 'length-note'].map((id) => {
          const e = document.getElementById(id);
          return [id, e.hidden ? null : `${e.className}|${e.textContent}`];
        })
      )
    );
  assert.equal(await page.$eval('#size', (e) => e.value), '1080');
  assert.equal(await F.text(page, '#size + .dd .dd-btn'), 'HD (1080p) — 1800 × 1080▾');
  let n = await notes();
  assert.equal(n['big-note'], 'note info|Your pictures are 5000 × 3000, bigger than 4K, so the video size has been set to HD (1080p) so it plays everywhere. You can change it above.');
  assert.equal(n['length-note'].split('|')[1].slice(0, 47), 'This video will only be 2.0 seconds long (48 fr');

  await page.click('#size + .dd .dd-btn');
  await page.click('#size + .dd [role="option"]:has-text("Same as the first shot")');
  n = await notes();
  assert.match(n['big-note'], /^note\|Your pictures are 5000 × 3000, bigger than 4K\. Video this large/);
  await page.click('#size + .dd .dd-btn');
  await page.click('#size + .dd [role="option"]:has-text("720p")');
  assert.equal((await notes())['big-note'], null);

  // A chosen 12 fps doubles the length and takes the note away.
  await page.click('#fps + .dd .dd-btn');
  await page.click('#fps + .dd [role="option"]:text-is("12 fps")');
  assert.equal((await notes())['length-note'], null);
  assert.equal(await F.text(page, '#total-line'), '4.0 seconds in total');

  // 360°: the size list changes, a 5:3 shot gets 4K 360 and the note; the output base gains _360.
  assert.equal(await F.text(page, '#output'), '/p/frames/shot (3).mp4');
  await page.click('#advanced');
  await page.click('#sphere');
  assert.equal(await page.$eval('#size', (e) => e.value), '360-3840');
  assert.equal(
    (await notes())['sphere-note'],
    "note|360° video must be 2:1 (like 3840 × 1920). One shot isn't 2:1, so it will be stretched to fill the frame. If it isn't an equirectangular render, turn 360° off."
  );
  assert.equal((await notes())['big-note'], null);
  assert.deepEqual((await shell.calls('suggest_output')).at(-1).args, { dir: '/p/frames', base: 'shot_360' });
  await page.waitForFunction(() => document.getElementById('output').textContent === '/p/frames/shot_360.mp4');
  assert.deepEqual(await page.evaluate(() => Feedback.build({ activity: true }).match(/  360 (on|off)$/gm)), ['  360 on']);

  await page.click('#sphere');
  assert.equal(await F.text(page, '#output'), '/p/frames/shot (3).mp4');
  // The size in use was a 360 one, which the plain list lacks: the default applies again.
  assert.equal(await page.$eval('#size', (e) => e.value), '1080');
  assert.match((await notes())['big-note'], /^note info\|/);
  assert.equal((await notes())['sphere-note'], null);
});

test('a 2:1 first shot in 360° keeps its own size; smaller shots get the enlargement note', async () => {
  const { page, shell } = await fresh();
  await page.click('#advanced');
  await F.loadShots(page, shell, [F.shot({ width: 3840, height: 1920 }), F.shot({ width: 640, height: 320 }), F.shot({ width: 640, height: 320 })]);
  await page.click('#sphere');
  assert.equal(await page.$eval('#size', (e) => e.value), 'src');
  assert.equal(await page.$eval('#size-note', (e) => e.textContent), '2 shots are smaller than the 3840 × 1920 video, so they will be enlarged: bigger, but not sharper. For a sharp 3840 × 1920 video, make your pictures or frames at that size to begin with.');
  assert.equal(await F.isHidden(page, '#sphere-note'), true);
  await shell.hold('start_render');
  await page.click('#render');
  const [call] = await shell.pending('start_render');
  assert.deepEqual([call.args.opts.outWidth, call.args.opts.outHeight, call.args.opts.spherical], [3840, 1920, true]);
});
