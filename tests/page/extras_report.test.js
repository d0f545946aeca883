'use strict';
// The problem reports in headless Chromium: the dialog end to end, the mail link, copying with its
// fallback, and the capture of script errors across a reload.
const test = require('node:test');
const assert = require('node:assert');
const Feedback = require('../../src/feedback.js');
const x = require('./extras_support');
const { TEXT, SUPPORT_EMAIL, setup, bannerTexts, stored, scriptProblems, openedUrls, waitForBanner } = x;

x.useBrowser();

const MORE = {
  copyFailed: "Couldn't copy the report. Select the text in the preview and copy it yourself.",
  mailAndCopyFailed:
    "Couldn't open your email program or copy the report. " +
    `Select the text in the preview, copy it and send it to ${SUPPORT_EMAIL}.`,
};

async function openReport(page, via = '#report-bug') {
  await page.click(via);
  await page.clock.runFor(60); // the description takes the focus 60 ms after opening
}

// Everything the dialog shows, read from the page.
function dialogState(page) {
  return page.evaluate(() => {
    const card = document.querySelector('.modal .modal-card');
    if (!card) return null;
    const text = card.querySelector('.fb-text');
    return {
      count: document.querySelectorAll('.modal').length,
      role: card.getAttribute('role'),
      label: card.getAttribute('aria-label'),
      heading: card.querySelector('h2').textContent,
      seg: [...card.querySelectorAll('.seg button')].map((b) => [b.textContent, b.classList.contains('on')]),
      question: card.querySelector('.fb-label').textContent,
      placeholder: text.placeholder,
      bad: text.classList.contains('bad'),
      focused: document.activeElement === text,
      checks: [...card.querySelectorAll('.fb-check')].map((c) => [c.querySelector('input').checked, c.textContent]),
      preview: card.querySelector('.fb-prev').value,
      previewReadOnly: card.querySelector('.fb-prev').readOnly,
      hint: card.querySelector('.fb-prev').nextElementSibling.textContent,
      buttons: [...card.querySelectorAll('.modal-actions button')].map((b) => b.textContent),
    };
  });
}

const expectedLink = (type, text, preview) =>
  Feedback.mailLink(SUPPORT_EMAIL, Feedback.subjectOf(type, '0.6.0', text), preview.replace(/\n/g, '\r\n'));
const spied = (page) => page.evaluate(() => ({ order: window.__order, copies: window.__copies }));

test('the report dialog: refuses an empty description, previews, and emails the report', async (t) => {
  const { page, shell, problems } = await setup(t);
  await openReport(page);
  let s = await dialogState(page);
  assert.deepStrictEqual(
    { ...s, preview: undefined },
    {
      count: 1,
      role: 'dialog',
      label: 'Help improve Stillreel',
      heading: 'Help improve Stillreel',
      seg: [['Report a problem', true], ['Suggest a feature', false]],
      question: 'What happened, and what were you trying to do?',
      placeholder: 'e.g. “I dropped my frames, chose 1080p and it said it couldn’t save the file”',
      bad: false,
      focused: true,
      checks: [
        [false, ' Include the encoder’s error message — none this session'],
        [false, ' Include recent app errors — none captured'],
        [false, ' Include recent activity — the last few things you did'],
        [false, ' Include my file and folder names — only if you’re happy for me to see them; they may contain names'],
      ],
      previewReadOnly: true,
      hint:
        `Nothing is sent automatically. “Email it” opens a message to ${SUPPORT_EMAIL} in your own email program ` +
        'with this report already in it, for you to review and send. No name or account is attached. ' +
        'No email program? Copy the report instead.',
      buttons: ['Cancel', 'Email it'],
      preview: undefined,
    }
  );
  assert.ok(s.preview.startsWith('=== STILLREEL REPORT ===\nType: Bug\nTime: 2026-03-01 09:05:08\nVersion: 0.6.0\n'));
  assert.ok(s.preview.includes('\nShots: none loaded\n\n--- What happened ---\n(no description)\n=== END REPORT ==='));

  // Spaces only: refused, the field outlined and focused, nothing opened.
  await page.fill('.fb-text', '   ');
  await page.focus('.modal-actions button:text-is("Cancel")');
  await page.click('.modal-actions button:text-is("Email it")');
  s = await dialogState(page);
  assert.strictEqual(s.bad, true);
  assert.strictEqual(s.focused, true);
  assert.deepStrictEqual(await shell.calls('openUrl'), []);

  // Typing and switching the type redraw the question, placeholder, segments and preview.
  const description = 'More  sizes,\nplease  ';
  await page.fill('.fb-text', description);
  await page.click('.seg button:text-is("Suggest a feature")');
  await page.check('.fb-check:has-text("Include recent activity") input');
  s = await dialogState(page);
  assert.strictEqual(s.bad, false);
  assert.deepStrictEqual(s.seg, [['Report a problem', false], ['Suggest a feature', true]]);
  assert.strictEqual(s.question, 'What would you like Stillreel to do?');
  assert.strictEqual(s.placeholder, 'Describe the feature or improvement…');
  assert.ok(s.preview.includes('\nType: Idea\n'));
  assert.ok(s.preview.endsWith('\n--- Idea ---\nMore  sizes,\nplease\n=== END REPORT ==='));

  await page.click('.modal-actions button:text-is("Email it")');
  await waitForBanner(page, TEXT.openingWhole);
  assert.deepStrictEqual(await openedUrls(shell), [expectedLink('idea', description, s.preview)]);
  assert.ok((await openedUrls(shell))[0].includes('subject=%5BStillreel%5D%5BIdea%5D%20v0.6.0%20%E2%80%94%20More%20sizes%2C%20please&body='));
  assert.strictEqual(await dialogState(page), null);
  assert.deepStrictEqual((await spied(page)).copies, [], 'a whole report needs no clipboard');

  await page.clock.runFor(4499);
  assert.deepStrictEqual(await bannerTexts(page), [TEXT.openingWhole]);
  await page.clock.runFor(1);
  assert.deepStrictEqual(await bannerTexts(page), [TEXT.noWindow]);
  await page.clock.runFor(13999);
  assert.deepStrictEqual(await bannerTexts(page), [TEXT.noWindow]);
  await page.clock.runFor(1);
  assert.deepStrictEqual(await bannerTexts(page), []);
  assert.deepStrictEqual(scriptProblems(problems), []);
});

test('a report too long for the platform’s mail link is shortened and copied whole first', async (t) => {
  const cases = [
    // [platform, description length, shortened]
    ['Win32', 1200, true],
    ['MacIntel', 1200, false],
    ['MacIntel', 9000, true],
  ];
  for (const [platform, length, shortened] of cases) {
    await t.test(`${platform}, ${length} characters`, async (st) => {
      const { page, shell } = await setup(st, { platform });
      await openReport(page);
      const description = 'word '.repeat(length / 5);
      await page.fill('.fb-text', description);
      const { preview } = await dialogState(page);
      await page.click('.modal-actions button:text-is("Email it")');
      await waitForBanner(page, shortened ? TEXT.openingShort : TEXT.openingWhole);
      const [link] = await openedUrls(shell);
      const { order, copies } = await spied(page);
      if (shortened) {
        assert.deepStrictEqual(order, ['clipboard', 'openUrl'], 'copied before the mail opens');
        assert.deepStrictEqual(copies, [{ via: 'clipboard', text: preview }]);
        const body = decodeURIComponent(link.slice(link.indexOf('&body=') + 6));
        assert.ok(body.startsWith('BUG\r\nword word'));
        assert.ok(body.endsWith(`Paste it here with ${platform === 'MacIntel' ? 'Cmd' : 'Ctrl'}+V)\r\n`));
      } else {
        assert.deepStrictEqual(order, ['openUrl']);
        assert.strictEqual(link, expectedLink('bug', description, preview));
        assert.ok(link.length > 1900 && link.length <= 8000);
      }
      assert.strictEqual(await dialogState(page), null);
    });
  }
});

test('a mail program that cannot be opened: the report goes onto the clipboard', async (t) => {
  const cases = [
    // [clipboard, copy command, banner, dialog stays]
    ['ok', 'ok', TEXT.mailFailed, false],
    ['fail', 'ok', TEXT.mailFailed, false],
    ['fail', 'fail', MORE.mailAndCopyFailed, true],
  ];
  for (const [clipboard, command, banner, stays] of cases) {
    await t.test(`clipboard ${clipboard}, copy command ${command}`, async (st) => {
      const { page, shell } = await setup(st, { clipboard, command });
      await shell.reject('openUrl', 'Not allowed to open this address.');
      await openReport(page);
      await page.fill('.fb-text', 'It froze');
      const { preview } = await dialogState(page);
      await page.click('.modal-actions button:text-is("Email it")');
      await waitForBanner(page, banner);
      const { copies } = await spied(page);
      if (!stays) assert.deepStrictEqual(copies.map((c) => c.text), [preview]);
      assert.strictEqual((await dialogState(page)) !== null, stays);
      // Only the one banner: no "Opening…" and no later reminder.
      await page.clock.runFor(5000);
      assert.deepStrictEqual(await bannerTexts(page), [banner]);
    });
  }
});

test('the copy link: clipboard, the copy command as fallback, and both failing', async (t) => {
  const cases = [
    ['ok', 'ok', TEXT.copied, 'clipboard'],
    ['fail', 'ok', TEXT.copied, 'command'],
    ['fail', 'fail', MORE.copyFailed, null],
  ];
  for (const [clipboard, command, banner, via] of cases) {
    await t.test(`clipboard ${clipboard}, copy command ${command}`, async (st) => {
      const { page, shell, problems } = await setup(st, { clipboard, command });
      await openReport(page);
      // An empty description does not stop copying.
      const { preview } = await dialogState(page);
      await page.click('button.link:text-is("No email program? Copy the report instead.")');
      await waitForBanner(page, banner);
      const { copies } = await spied(page);
      if (via === 'command') {
        assert.deepStrictEqual(copies, [{ via, text: preview, fixed: 'fixed', opacity: '0' }]);
      } else if (via) {
        assert.deepStrictEqual(copies, [{ via, text: preview }]);
      } else {
        assert.deepStrictEqual(copies, []);
      }
      const state = await dialogState(page);
      assert.ok(state, 'the dialog stays open');
      assert.strictEqual(await page.locator('body > textarea').count(), 0, 'the helper area is gone');
      assert.deepStrictEqual(await shell.calls('openUrl'), []);
      assert.deepStrictEqual(scriptProblems(problems), []);
    });
  }
});

test('Escape and Cancel close the dialog; it opens only when no dialog is on screen', async (t) => {
  const { page, problems } = await setup(t);
  await openReport(page);
  await page.keyboard.press('Escape');
  assert.strictEqual(await dialogState(page), null);
  assert.strictEqual(await page.evaluate(() => document.activeElement.id), 'report-bug', 'focus goes back');

  await openReport(page, '#suggest');
  let s = await dialogState(page);
  assert.deepStrictEqual(s.seg, [['Report a problem', false], ['Suggest a feature', true]]);
  await page.click('.modal-actions button:text-is("Cancel")');
  assert.strictEqual(await dialogState(page), null);

  // Escape after closing does nothing; a second dialog is never stacked.
  await page.keyboard.press('Escape');
  await openReport(page);
  await page.evaluate(() => document.getElementById('suggest').click());
  await page.evaluate(() => window.Feedback.open('idea'));
  s = await dialogState(page);
  assert.strictEqual(s.count, 1);
  assert.strictEqual(s.seg[0][1], true);
  await page.keyboard.press('Escape');

  // Another dialog already on screen (the frame-rate question) keeps the report dialog away.
  await page.evaluate(() => {
    const other = document.createElement('div');
    other.className = 'modal';
    document.body.append(other);
    window.Feedback.open('bug');
  });
  assert.strictEqual(await page.locator('.modal').count(), 1);
  assert.strictEqual(await page.locator('.modal-card').count(), 0);
  assert.deepStrictEqual(scriptProblems(problems), []);
});

test('script errors are recorded, offered once a minute and kept across a reload', async (t) => {
  const { page, reload, problems } = await setup(t);
  // Thrown from a message handler: uncaught, and outside the paused timers.
  const raise = (message) =>
    page.evaluate((m) => {
      const c = new MessageChannel();
      c.port1.onmessage = () => {
        throw new Error(m);
      };
      c.port2.postMessage(0);
    }, message);

  await raise('boom in /Users/ann/project');
  await page.clock.runFor(1);
  await waitForBanner(page, TEXT.wrong);
  assert.strictEqual(await page.textContent('.upd-banner button.primary-sm'), 'Report it');
  await page.click('.upd-banner button.link');

  // Within the minute: recorded, no second offer. Benign ones are not recorded.
  await page.clock.runFor(30000);
  await raise('ResizeObserver loop completed with undelivered notifications.');
  await page.evaluate(() => {
    Promise.reject('A render is already running.');
  });
  await page.clock.runFor(1);
  await page.waitForFunction(() => JSON.parse(localStorage.getItem('srl.errors')).length === 2);
  assert.deepStrictEqual(await bannerTexts(page), []);

  // A huge message is cut; after a minute the offer comes back, and opens the report.
  await page.clock.runFor(30000);
  await raise('x'.repeat(200000));
  await page.clock.runFor(1);
  await waitForBanner(page, TEXT.wrong);
  const records = JSON.parse(await stored(page, 'srl.errors'));
  // The web view words the message of an uncaught error ("Uncaught Error: …" in Chromium).
  assert.deepStrictEqual(records.map((r) => Object.keys(r).join()), Array(3).fill('t,msg,where,stack'));
  assert.match(records[0].msg, /Error: boom in \/Users\/ann\/project$/);
  assert.strictEqual(records[1].msg, 'Unhandled promise rejection: A render is already running.');
  assert.strictEqual(records[1].where, '');
  assert.strictEqual(records[2].msg.length, 300);
  assert.strictEqual(records[0].t, '2026-03-01 09:05:08');
  assert.match(records[0].stack, /^Error: boom in \/Users\/ann\/project \| /);
  await page.click('.upd-banner button.primary-sm');
  await page.clock.runFor(60);
  let s = await dialogState(page);
  assert.strictEqual(s.seg[0][1], true);
  assert.deepStrictEqual(s.checks[1], [true, ' Include recent app errors — 3 captured']);

  // After a reload: still held, reported redacted.
  await reload();
  await page.clock.runFor(1);
  await openReport(page);
  s = await dialogState(page);
  assert.deepStrictEqual(s.checks[1], [true, ' Include recent app errors — 3 captured']);
  assert.match(s.preview, /\n--- Recent errors \(3\) ---\n2026-03-01 09:05:08  .*Error: boom in \/Users\/…\/project/);
  assert.ok(s.preview.includes('  Unhandled promise rejection: A render is already running.\n'));
  assert.ok(!s.preview.includes('/Users/ann'));
  assert.ok(problems.every((p) => p.startsWith('pageerror: ')), problems.join('\n'));
});

test('corrupt stored errors and a page without the shell cause no script error', async (t) => {
  for (const raw of ['{', '"text"', '{"msg":"x"}', '[1,null,{"msg":7,"stack":["a"]}]']) {
    await t.test(`stored ${raw}`, async (st) => {
      const { page, problems } = await setup(st, { stored: { 'srl.errors': raw } });
      await openReport(page);
      const s = await dialogState(page);
      const expected = raw.startsWith('[') ? ' Include recent app errors — 1 captured' : ' Include recent app errors — none captured';
      assert.strictEqual(s.checks[1][1], expected);
      assert.deepStrictEqual(scriptProblems(problems), []);
    });
  }
  await t.test('no shell', async (st) => {
    const { page, problems } = await setup(st, { shell: false });
    assert.strictEqual(await page.textContent('#ver'), '');
    await page.click('#check-updates');
    await openReport(page);
    const s = await dialogState(page);
    assert.ok(s.preview.includes('\nVersion: dev\n'));
    await page.fill('.fb-text', 'x');
    await page.click('.modal-actions button:text-is("Email it")');
    await page.waitForSelector('.upd-banner');
    assert.match((await bannerTexts(page))[0], /^Couldn't open your email program\./);
    assert.deepStrictEqual(scriptProblems(problems), []);
  });
});

test('what the main script reports: shots, settings, activity and the encoder message', async (t) => {
  const { page, shell, problems } = await setup(t);
  const seq = {
    dir: '/home/ann/renders', prefix: 'shot_', pad: 4, ext: 'png', start: 1, end: 120, count: 118, missing: 2,
    width: 1920, height: 1080, firstFrame: '/home/ann/renders/shot_0001.png',
    defaultOutput: '/home/ann/renders/shot.mp4', otherSequences: 0, sizeMismatch: false, mode: 'sequence',
    files: [], hold: 3, fpsNum: 0, fpsDen: 0, duration: 0, hasAudio: false,
  };
  const clip = {
    dir: '/Users/bob/clips', prefix: 'clip', pad: 0, ext: 'mov', start: 1, end: 1, count: 250, missing: 0,
    width: 1280, height: 720, firstFrame: '/Users/bob/clips/clip.mov', defaultOutput: '/Users/bob/clips/clip.mp4',
    otherSequences: 0, sizeMismatch: false, mode: 'video', files: ['/Users/bob/clips/clip.mov'], hold: 3,
    fpsNum: 25, fpsDen: 1, duration: 10, hasAudio: true,
  };
  await shell.resolve('scan_sequence', { cells: [seq, clip], skipped: [] });
  await shell.drop(['/home/ann/renders', '/Users/bob/clips/clip.mov']);
  await page.waitForFunction(() => document.body.dataset.view === 'ready');
  await page.clock.runFor(1);
  await shell.emit('render-error', 'Conversion failed writing /Users/bob/Movies/out.mp4\n');
  await page.waitForFunction(() => document.body.dataset.view === 'failed');

  await openReport(page, '#report-failed');
  await page.check('.fb-check:has-text("Include recent activity") input');
  await page.check('.fb-check:has-text("Include my file and folder names") input');
  const s = await dialogState(page);
  assert.deepStrictEqual(s.checks[0], [true, ' Include the encoder’s error message — from the last failed render']);
  const lines = s.preview.split('\n');
  const at = lines.indexOf('Shots: 2');
  assert.ok(at > 0, s.preview);
  assert.strictEqual(lines[at - 1], 'Window: 560x880 · Screen: failed');
  assert.strictEqual(lines[at + 1], '  1. sequence 118 frames (1-120, 2 missing), 1920x1080, .png · /home/…/renders/shot_####.png');
  assert.strictEqual(lines[at + 2], '  2. video 1280x720, 25.000 fps, 10.0 s, sound · /Users/…/clips/clip.mov');
  assert.match(lines[at + 3], /^Settings: .+ fps · size .+ · quality High \(CRF 19\) · soundtrack no · 360 off · clip frame rates n\/a or not asked$/);
  assert.ok(s.preview.includes('\n--- Encoder message (last failed render) ---\nConversion failed writing /Users/…/Movies/out.mp4\n'));
  assert.ok(s.preview.includes('\n--- Recent activity ---\n09:05:08  Added 2 shots (sequence, video)\n09:05:08  Render failed\n'));

  // An empty render error clears the held message.
  await page.keyboard.press('Escape');
  await shell.emit('render-error', '');
  await openReport(page, '#report-failed');
  assert.deepStrictEqual((await dialogState(page)).checks[0], [false, ' Include the encoder’s error message — none this session']);
  assert.deepStrictEqual(scriptProblems(problems), []);
});

test('each script works without the others', async (t) => {
  await t.test('without the main script', async (st) => {
    const { page, shell, problems } = await setup(st, { without: ['main.js'], answer: 'newer', stored: { noUpdateCheck: '1' } });
    assert.strictEqual(await page.evaluate(() => typeof window.Stillreel), 'undefined');
    assert.strictEqual(await page.textContent('#ver'), 'Version 0.6.0');
    await page.click('#check-updates');
    await waitForBanner(page, TEXT.newer);
    await page.click('.upd-banner button.link');
    await openReport(page);
    const s = await dialogState(page);
    assert.ok(s.preview.includes('\nShots: none loaded\n'));
    await page.fill('.fb-text', 'x');
    await page.click('.modal-actions button:text-is("Email it")');
    await waitForBanner(page, TEXT.openingWhole);
    assert.strictEqual((await openedUrls(shell)).length, 1);
    assert.deepStrictEqual(scriptProblems(problems), []);
  });
  await t.test('without the update check', async (st) => {
    const { page, problems } = await setup(st, { without: ['updates.js'] });
    assert.strictEqual(await page.textContent('#ver'), '');
    await openReport(page, '#suggest');
    assert.ok((await dialogState(page)).preview.includes('\nVersion: 0.6.0\n'));
    assert.deepStrictEqual(scriptProblems(problems), []);
  });
  await t.test('without the problem reports', async (st) => {
    const { page, shell, problems } = await setup(st, { without: ['feedback.js'], answer: 'same' });
    await page.clock.runFor(4000);
    await shell.emit('render-error', 'failed at /Users/ann/x');
    await page.waitForFunction(() => document.body.dataset.view === 'failed');
    await page.click('#report-failed');
    assert.strictEqual(await page.locator('.modal').count(), 0);
    await page.click('#check-updates');
    await waitForBanner(page, TEXT.upToDate);
    assert.deepStrictEqual(scriptProblems(problems), []);
  });
});
