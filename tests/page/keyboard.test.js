'use strict';
// The page by keyboard and screen reader, in headless Chromium: dialogs that hold the focus, shot
// rows that keep it across a rebuild, drop-downs whose texts line up, and what the accessibility
// tree tells a screen reader.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const F = require('./fixtures');

const { fresh } = F.sharedPage();

const three = () => [F.shot({ prefix: 'a_' }), F.shot({ prefix: 'b_' }), F.shot({ prefix: 'c_' })];

// Where the focus is: the control's part and its row's shot prefix, or the element's id.
const focusAt = (page) =>
  page.evaluate(() => {
    const a = document.activeElement;
    const row = a && a.closest('#shots > li');
    if (!row) return a ? a.id || a.tagName : null;
    return `${row.querySelector('.name').textContent.replace('####.png', '')}${a.dataset.part}`;
  });

const inCard = (page) => page.evaluate(() => !!document.activeElement.closest('.modal-card'));

// Presses Tab n times, then Shift+Tab n times; the focus must stay in the dialog after every press.
async function tabRound(page, n) {
  const seen = new Set();
  for (const key of ['Tab', 'Shift+Tab']) {
    for (let i = 0; i < n; i++) {
      await page.keyboard.press(key);
      assert.ok(await inCard(page), `${key} #${i + 1} left the dialog`);
      seen.add(await page.evaluate(() => document.activeElement.textContent || document.activeElement.className));
    }
  }
  return seen;
}

async function axNodes(page) {
  const cdp = await page.context().newCDPSession(page);
  const { nodes } = await cdp.send('Accessibility.getFullAXTree');
  await cdp.detach();
  return nodes.filter((n) => !n.ignored);
}

const prop = (node, name) => {
  const p = (node.properties || []).find((x) => x.name === name);
  return p && p.value;
};

test('dialogs hold the keyboard: focus in, Tab cycles, Escape as each dialog says, focus back', async () => {
  const { page, shell, problems } = await fresh();
  await F.loadShots(page, shell, [F.shot(), F.clip()]);
  await page.click('#fps + .dd .dd-btn');
  await page.click('#fps + .dd [role="option"]:text-is("24 fps")');

  // The frame-rate question, opened from the keyboard.
  await page.focus('#render');
  await page.keyboard.press('Enter');
  await page.waitForSelector('.modal');
  assert.equal(await F.text(page, ':focus'), 'Re-time to 24 fps');
  const buttons = await tabRound(page, 30);
  assert.deepEqual([...buttons].sort(), ['Cancel', 'Keep their frames (timing will be off)', 'Re-time to 24 fps']);
  // Escape doesn't close it, and nothing under it reacts to the keyboard.
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('.modal').count(), 1);
  assert.equal(await page.evaluate(() => document.querySelector('.column').inert), true);
  await page.focus('.modal button:text-is("Cancel")');
  await page.keyboard.press('Enter');
  assert.equal(await page.locator('.modal').count(), 0);
  assert.equal(await focusAt(page), 'render');
  assert.equal(await page.evaluate(() => document.querySelector('.column').inert), false);
  assert.equal(await F.view(page), 'ready');
  // Re-time: Make video's view is gone, so Cancel takes the focus.
  await page.keyboard.press('Enter');
  await page.keyboard.press('Shift+Tab');
  await page.keyboard.press('Enter');
  await F.waitForView(page, 'rendering');
  assert.equal(await focusAt(page), 'cancel');
  await shell.emit('render-cancelled', null);
  await F.waitForView(page, 'ready');

  // The report dialog: the focus goes straight to the description.
  await page.focus('#report-bug');
  await page.keyboard.press('Enter');
  await page.waitForSelector('.modal');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'fb-text');
  // A screen reader finds nothing of the page under it.
  const named = (await axNodes(page)).filter((n) => n.role.value === 'button').map((n) => n.name.value);
  assert.deepEqual(named.sort(), [
    'Cancel',
    'Email it',
    'No email program? Copy the report instead.',
    'Report a problem',
    'Suggest a feature',
  ]);
  const stops = await tabRound(page, 30);
  assert.ok(stops.has('Email it') && stops.has('Cancel') && stops.has('Report a problem'), [...stops].join('|'));
  // Under a keymap without a back-tab symbol (as in the real window under Xvfb) Shift+Tab comes
  // with no key name, only its place.
  await page.focus('.seg button');
  await page.evaluate(() =>
    document.activeElement.dispatchEvent(
      new KeyboardEvent('keydown', { key: 'Unidentified', code: 'Tab', shiftKey: true, bubbles: true })
    )
  );
  assert.equal(await F.text(page, ':focus'), 'Email it');
  await page.focus('#fb-text');
  // Space on a box under the dialog can't be reached; Escape closes and gives the focus back.
  await page.keyboard.press('Space');
  assert.equal(await page.$eval('#advanced', (b) => b.checked), false);
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('.modal').count(), 0);
  assert.equal(await focusAt(page), 'report-bug');

  // Opened from a banner that is gone by then: the footer's report button takes the focus back.
  await page.evaluate(() => Feedback.noteError('boom', 'x.js:1', ''));
  await page.click('.upd-banner button:text-is("Report it")');
  await page.waitForSelector('.modal');
  await page.keyboard.press('Escape');
  assert.equal(await focusAt(page), 'report-bug');
  assert.equal(await F.view(page), 'ready');
  assert.equal((await shell.calls('start_render')).length, 1);
  assert.deepEqual(F.unexpected(problems), []);
});

test('keyboard moves keep the focus on the moved row; ✕ hands it on', async () => {
  const { page, shell } = await fresh();
  await F.loadShots(page, shell, three());
  const order = () => page.evaluate(() => Stillreel.reportState().shots.map((s) => s.prefix).join(''));

  // [row, part, key, order after, focus after]
  const steps = [
    [1, 'down', 'Enter', 'b_a_c_', 'a_down'],
    [3, 'up', 'Space', 'b_c_a_', 'c_up'],
    // c_ is first now: its ↑ is disabled, so its handle stands in; Enter there does nothing.
    [2, 'up', 'Enter', 'c_b_a_', 'c_grip'],
    [1, 'grip', 'Enter', 'c_b_a_', 'c_grip'],
    [3, 'grip', 'ArrowUp', 'c_a_b_', 'a_grip'],
    [2, 'grip', 'ArrowUp', 'a_c_b_', 'a_grip'],
    [1, 'grip', 'ArrowUp', 'a_c_b_', 'a_grip'],
    [1, 'grip', 'ArrowDown', 'c_a_b_', 'a_grip'],
    [2, 'remove', 'Enter', 'c_b_', 'b_remove'],
    [2, 'remove', 'Space', 'c_', 'c_remove'],
    [1, 'remove', 'Enter', '', 'pick-folder'],
  ];
  for (const [row, part, key, after, focus] of steps) {
    await page.focus(`#shots > li:nth-child(${row}) [data-part="${part}"]`);
    await page.keyboard.press(key);
    assert.equal(await order(), after, `${part} of row ${row} with ${key}`);
    assert.equal(await focusAt(page), focus, `${part} of row ${row} with ${key}`);
  }
  assert.equal(await F.view(page), 'empty');

  // Leaving an edited seconds box rebuilds the rows; the focus stays where Tab took it.
  await F.loadShots(page, shell, [F.slides(), F.shot({ prefix: 'a_' })]);
  await page.fill('.holdbox input', '2');
  await page.keyboard.press('Tab');
  await page.waitForFunction(() => document.querySelector('#shots .detail').textContent.endsWith('6.0 s'));
  assert.equal(await focusAt(page), 'Slideshow · holidaydown');
  // Leaving it by pressing an arrow: the press still makes its click.
  await page.fill('.holdbox input', '4');
  await page.click('#shots > li:nth-child(1) [data-part="down"]', { delay: 80 });
  await page
    .waitForFunction(() => document.querySelector('#shots .name').textContent === 'a_####.png', null, { timeout: 3000 })
    .catch(() => {});
  assert.deepEqual(await F.rowNames(page), ['a_####.png', 'Slideshow · holiday']);
  assert.equal(await page.$eval('#shots > li:nth-child(2) .detail', (d) => d.textContent), '3 pictures · 1920 × 1080 · 12.0 s');
  await page.click('#clear');

  // A click that moves a row: the arrow now under the pointer belongs to another shot, so its
  // tooltip is left out (it would cover the moved row) until the pointer leaves it.
  await F.loadShots(page, shell, three());
  const down = '#shots > li:nth-child(1) [data-part="down"]';
  await page.click(down);
  assert.equal(await order(), 'b_a_c_');
  const titles = () => page.$$eval('#shots [data-part="down"]', (b) => b.map((x) => x.getAttribute('title')));
  assert.deepEqual(await titles(), [null, 'Move down', 'Move down']);
  assert.equal(await focusAt(page), 'a_down');
  await page.mouse.move(5, 5);
  assert.deepEqual(await titles(), ['Move down', 'Move down', 'Move down']);
});

test('drop-down items: texts start at the same x; focus leaving or Escape anywhere closes', async () => {
  const { page, shell } = await fresh();
  await F.loadShots(page, shell, [F.shot()]);
  for (const id of ['fps', 'size']) {
    await page.click(`#${id} + .dd .dd-btn`);
    const xs = await page.$$eval(`#${id} + .dd [role="option"]`, (items) =>
      items.map((item) => {
        const range = document.createRange();
        range.selectNodeContents(Array.from(item.childNodes).find((n) => n.nodeType === Node.TEXT_NODE));
        return [item.getAttribute('aria-selected'), range.getBoundingClientRect().left];
      })
    );
    const chosen = xs.find(([sel]) => sel === 'true')[1];
    for (const [, x] of xs) assert.ok(Math.abs(x - chosen) <= 1, `${id}: ${JSON.stringify(xs)}`);
    await page.keyboard.press('Escape');
  }

  const open = () => page.$$eval('.dd-menu', (m) => m.map((x) => !x.hidden));
  await page.focus('#fps + .dd .dd-btn');
  await page.keyboard.press('ArrowDown');
  assert.deepEqual(await open(), [true, false]);
  await page.keyboard.press('Tab');
  assert.deepEqual(await open(), [false, false]);
  // Escape closes a menu wherever the focus is, even on nothing at all.
  await page.click('#size + .dd .dd-btn');
  await page.evaluate(() => document.activeElement.blur());
  await page.keyboard.press('Escape');
  assert.deepEqual(await open(), [false, false]);
  // A click on an item still chooses it: pressing it doesn't take the focus from the button.
  await page.click('#size + .dd .dd-btn');
  await page.click('#size + .dd [role="option"]:has-text("720p")');
  assert.equal(await page.$eval('#size', (s) => s.value), '720');
});

test('the accessibility tree: names, values, the highlighted option, progress and live lines', async () => {
  const { page, shell } = await fresh();
  const long = 'holiday pictures from the long summer trip along the coast';
  await F.loadShots(page, shell, [F.slides({ dir: `/p/${long}` }), F.clip()]);
  await page.focus('#fps + .dd .dd-btn');
  await page.keyboard.press('ArrowUp');
  let nodes = await axNodes(page);

  const buttons = nodes.filter((n) => n.role.value === 'button').map((n) => n.name.value);
  for (const name of ['Move up', 'Move down', 'Remove']) {
    assert.equal(buttons.filter((b) => b === name).length, 2, `${name} in ${buttons.join('|')}`);
  }
  const combos = Object.fromEntries(nodes.filter((n) => n.role.value === 'combobox').map((n) => [n.name.value, n]));
  assert.equal(combos['Frame rate'].value.value, '29.97 fps');
  assert.equal(combos['Video size'].value.value, 'Same as the first shot (1920 × 1080)');
  // ArrowUp from nothing highlighted stays on the first entry.
  const active = prop(combos['Frame rate'], 'activedescendant').relatedNodes[0].backendDOMNodeId;
  const option = nodes.find((n) => n.backendDOMNodeId === active);
  assert.deepEqual([option.role.value, option.name.value], ['option', '1 fps']);
  const chosen = nodes.filter((n) => n.role.value === 'option' && prop(n, 'selected').value === true);
  assert.deepEqual(chosen.map((n) => n.name.value), ['29.97 fps']);
  assert.equal(nodes.filter((n) => n.role.value === 'listbox' && n.name.value === 'Frame rate').length, 1);
  await page.keyboard.press('Escape');
  assert.equal(prop((await axNodes(page)).find((n) => n.role.value === 'combobox'), 'activedescendant'), undefined);

  // Chromium's tree gives the slider's number, not its value text: the attribute is checked.
  const slider = nodes.find((n) => n.role.value === 'slider');
  assert.equal(slider.name.value, 'Quality');
  const words = [];
  for (const v of ['0', '1', '2', '3', '4']) {
    await page.$eval('#quality', (q, value) => {
      q.value = value;
      q.dispatchEvent(new Event('input', { bubbles: true }));
    }, v);
    words.push(await page.$eval('#quality', (q) => q.getAttribute('aria-valuetext')));
  }
  assert.deepEqual(words, ['Draft', 'Good', 'High', 'Very high', 'Maximum']);

  // The whole of a cut name on hover.
  assert.equal(await page.$eval('#shots > li:first-child .name', (n) => n.title), `Slideshow · ${long}`);

  // A soundtrack refusal under the soundtrack, and the progress bar while rendering.
  await shell.rejectOnce('probe_audio', 'That file has no sound.');
  await shell.drop(['/a/voice.wav']);
  await page.waitForSelector('#audio-note:not([hidden])');
  await shell.resolveOnce('start_render', null);
  await page.click('#render');
  await F.waitForView(page, 'rendering');
  await shell.emit('render-progress', { frame: 40, total: 100 });
  await page.waitForFunction(() => document.getElementById('progress-text').textContent.endsWith('40%'));
  nodes = await axNodes(page);
  const bar = nodes.find((n) => n.role.value === 'progressbar');
  assert.deepEqual(
    [bar.name.value, bar.value.value, prop(bar, 'valuemin').value, prop(bar, 'valuemax').value],
    ['Making your video…', 40, 0, 100]
  );
  // The settings view is hidden now; its alert is read back from the DOM.
  assert.equal(
    await page.$eval('#audio-note', (n) => `${n.getAttribute('role')}|${n.textContent}`),
    'alert|That file has no sound.'
  );

  // The drop zone's error line.
  await shell.emit('render-cancelled', null);
  await page.click('#clear');
  await shell.rejectOnce('scan_sequence', 'Nothing usable was dropped.');
  await shell.drop(['/x/notes.txt']);
  await page.waitForSelector('#scan-error:not([hidden])');
  nodes = await axNodes(page);
  const alert = nodes.find((n) => n.role.value === 'alert');
  assert.ok(alert, 'an alert in the tree');
  assert.equal(await page.$eval('#scan-error', (n) => n.textContent), 'Nothing usable was dropped.');
});
