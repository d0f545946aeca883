'use strict';
// Rules of the update check and the problem reports, run under Node without a page.
const test = require('node:test');
const assert = require('node:assert');
const Updates = require('../../src/updates.js');
const Feedback = require('../../src/feedback.js');

const DAY = 86400000;
const HOUR = 3600000;

test('version comparison', () => {
  const cases = [
    ['0.7.0', '0.6.0', true],
    ['0.6.0', '0.6.0', false],
    ['0.6.0-beta', '0.6.0', false],
    ['0.6.0', '0.6.0-beta', false],
    ['0.6.1', '0.6.0', true],
    ['0.6.0', '0.7.0', false],
    ['1.2.3.4.5', '1.2.3.4', false],
    ['1.2.3.5', '1.2.3.4', true],
    ['0.10.0', '0.9.9', true], // numbers, not letters
    ['0.6', '0.6.0.0', false], // missing pieces count as 0
    ['0.6.0.1', '0.6', true],
    ['1-1', '1.0.9', true], // "-" splits like "."
    ['v1.0.0', '0.6.0', false], // no leading digit: 0
    ['1rc.0', '0.9', true], // leading digits only
    ['', '0.0.0', false],
    ['0.6.0-2', '0.6.0-1', true], // the fourth piece still counts
  ];
  for (const [a, b, newer] of cases) assert.strictEqual(Updates.isNewer(a, b), newer, `${a} vs ${b}`);
});

test('automatic-check gate', () => {
  const now = 1_800_000_000_000;
  const cases = [
    // [noUpdateCheck, updChecked, due]
    [null, null, true],
    ['1', null, false],
    ['0', null, true],
    [null, String(now - 23 * HOUR), false],
    [null, String(now - DAY), true],
    [null, String(now - DAY + 1), false],
    [null, String(now - 30 * DAY), true],
    [null, 'not a number', true],
    [null, '', true],
    ['1', String(now - 30 * DAY), false],
  ];
  for (const [off, checked, due] of cases) {
    assert.strictEqual(Updates.autoCheckDue(now, off, checked), due, `off=${off} checked=${checked}`);
  }
});

function memoryStorage(initial, { failRead = false, failWrite = false } = {}) {
  const data = new Map(Object.entries(initial || {}));
  return {
    data,
    getItem(k) {
      if (failRead) throw new Error('storage refused');
      return data.has(k) ? data.get(k) : null;
    },
    setItem(k, v) {
      if (failWrite) throw new Error('quota');
      data.set(k, String(v));
    },
  };
}

test('a check, manual or automatic, against stored values and answers', async () => {
  const now = 1_800_000_000_000;
  const SITE = 'https://site.test';
  const answers = {
    newer: async () => ({ version: '0.7.0', notes: 'ignored' }),
    same: async () => ({ version: '0.6.0' }),
    noVersion: async () => ({ latest: '9.9.9' }),
    emptyVersion: async () => ({ version: '' }),
    numberVersion: async () => ({ version: 9 }),
    nullBody: async () => null,
    arrayBody: async () => ['9.9.9'],
    offline: async () => {
      throw new TypeError('Failed to fetch');
    },
    notJson: async () => {
      throw new SyntaxError('Unexpected token <');
    },
  };
  const upToDate = "You're up to date (version 0.6.0).";
  const offline = "Couldn't reach the update server. Are you online?";
  const newer = 'Version 0.7.0 is available (you have 0.6.0).';
  const cases = [
    // [name, manual, stored, answer, banner text or null, updChecked written]
    ['first launch, newer', false, {}, 'newer', newer, true],
    ['first launch, same', false, {}, 'same', null, true],
    ['manual, same', true, {}, 'same', upToDate, true],
    ['manual ignores the opt-out', true, { noUpdateCheck: '1' }, 'newer', newer, true],
    ['manual ignores a recent read', true, { updChecked: String(now - HOUR) }, 'same', upToDate, true],
    ['auto turned off', false, { noUpdateCheck: '1' }, 'newer', null, false],
    ['auto, read 23 h ago', false, { updChecked: String(now - 23 * HOUR) }, 'newer', null, false],
    ['auto, read 24 h ago', false, { updChecked: String(now - DAY) }, 'newer', newer, true],
    ['manual, offline', true, {}, 'offline', offline, false],
    ['auto, offline', false, {}, 'offline', null, false],
    ['manual, not JSON', true, {}, 'notJson', offline, false],
    ['auto, not JSON', false, {}, 'notJson', null, false],
    ['manual, no version key', true, {}, 'noVersion', upToDate, true],
    ['manual, empty version', true, {}, 'emptyVersion', upToDate, true],
    ['manual, version not text', true, {}, 'numberVersion', upToDate, true],
    ['manual, body null', true, {}, 'nullBody', upToDate, true],
    ['manual, body an array', true, {}, 'arrayBody', upToDate, true],
  ];
  for (const [name, manual, stored, answer, text, written] of cases) {
    const storage = memoryStorage(stored);
    const asked = [];
    const banner = await Updates.runCheck({
      manual,
      now: () => now,
      storage,
      currentVersion: async () => '0.6.0',
      fetchJson: (url) => {
        asked.push(url);
        return answers[answer]();
      },
      site: SITE,
    });
    assert.strictEqual(banner ? banner.text : null, text, name);
    if (text === newer) assert.deepStrictEqual(banner.action, { label: 'Get it', url: SITE + '/' }, name);
    else if (banner) assert.strictEqual(banner.action, undefined, name);
    const expectChecked = written ? String(now) : stored.updChecked === undefined ? null : stored.updChecked;
    assert.strictEqual(storage.getItem('updChecked'), expectChecked, name);
    const gated = !manual && !written && answer !== 'offline' && answer !== 'notJson';
    assert.deepStrictEqual(asked, gated ? [] : [SITE + '/version.json'], name);
  }
});

test('a check with failing storage runs and stores nothing', async () => {
  for (const flags of [{ failRead: true }, { failWrite: true }, { failRead: true, failWrite: true }]) {
    const storage = memoryStorage({ noUpdateCheck: '1', updChecked: String(Date.now()) }, flags);
    if (flags.failRead) {
      const banner = await Updates.runCheck({
        manual: false,
        now: () => Date.now(),
        storage,
        currentVersion: async () => '0.6.0',
        fetchJson: async () => ({ version: '1.0.0' }),
        site: 'https://site.test',
      });
      assert.strictEqual(banner.text, 'Version 1.0.0 is available (you have 0.6.0).', JSON.stringify(flags));
    } else {
      const banner = await Updates.runCheck({
        manual: true,
        now: () => 5,
        storage,
        currentVersion: async () => '0.6.0',
        fetchJson: async () => ({ version: '0.6.0' }),
        site: 'https://site.test',
      });
      assert.strictEqual(banner.text, "You're up to date (version 0.6.0).");
      assert.notStrictEqual(storage.data.get('updChecked'), '5');
    }
  }
  // No storage at all behaves as nothing stored.
  const banner = await Updates.runCheck({
    manual: false,
    now: () => 1_800_000_000_000,
    storage: null,
    currentVersion: async () => '0.6.0',
    fetchJson: async () => ({ version: '0.6.1' }),
    site: 'https://site.test',
  });
  assert.strictEqual(banner.text, 'Version 0.6.1 is available (you have 0.6.0).');
});

test('an unticked box stops the automatic check but not a manual one; no site means unreachable', async () => {
  const base = {
    now: () => 1,
    storage: memoryStorage({}),
    currentVersion: async () => '0.6.0',
    fetchJson: async () => ({ version: '0.7.0' }),
    site: 'https://site.test',
    autoOff: () => true,
  };
  assert.strictEqual(await Updates.runCheck({ ...base, manual: false }), null);
  assert.ok((await Updates.runCheck({ ...base, manual: true })).text.startsWith('Version 0.7.0'));
  const noSite = await Updates.runCheck({ ...base, manual: true, site: '' });
  assert.strictEqual(noSite.text, "Couldn't reach the update server. Are you online?");
});

test('redaction of home-folder names', () => {
  const cases = [
    ['/Users/someone/Movies/clip.mov', '/Users/…/Movies/clip.mov'],
    ['/home/jo.ann/frames/f_0001.png', '/home/…/frames/f_0001.png'],
    ['C:\\Users\\Some One\\x', 'C:\\Users\\… One\\x'], // white space ends the run
    ['c:\\users\\someone\\clip.mov', 'c:\\users\\…\\clip.mov'],
    ['D:/USERS/bob/a', 'D:/USERS/…/a'],
    ['/users/someone/x', '/users/someone/x'], // rules for /Users and /home respect case
    ['/HOME/someone/x', '/HOME/someone/x'],
    ["open '/Users/ann's file'", "open '/Users/…'s file'"],
    ['"/home/bob" and /home/carl/x', '"/home/…" and /home/…/x'],
    ['/Users/', '/Users/'], // nothing after the slash: nothing to hide
    ['/var/Users/amy/x', '/var/Users/…/x'],
    ['no paths here', 'no paths here'],
    ['e:\\Users\\a\\b and f:\\Users\\c', 'e:\\Users\\…\\b and f:\\Users\\…'],
  ];
  for (const [input, output] of cases) assert.strictEqual(Feedback.redact(input), output, input);
});

test('benign errors are not kept', () => {
  const cases = [
    ['ResizeObserver loop limit exceeded', true],
    ['ResizeObserver loop completed with undelivered notifications.', true],
    ['x resizeobserver LOOP y', true],
    ['Script error.', true],
    ['Script error', true],
    ['Uncaught script ERROR', true],
    ['Script error occurred', false],
    ['Script error.. ', false], // trimming happens before; two dots are not a final "."
    ['TypeError: x is undefined', false],
  ];
  for (const [msg, benign] of cases) assert.strictEqual(Feedback.isBenign(msg), benign, msg);
  for (const msg of ['', '   ', '  Script error.  ', 'ResizeObserver loop', null, undefined]) {
    assert.strictEqual(Feedback.errorRecord(msg, 'a.js:1', '', '2026-03-01 09:05:07'), null, String(msg));
  }
});

test('error records are shaped and capped', () => {
  const stack = ['Error: boom', '    at a (main.js:1:1)', '    at b (main.js:2:1)', '    at c (main.js:3:1)', '    at d (main.js:4:1)'].join('\n');
  const r = Feedback.errorRecord('  boom  ', undefined, stack, '2026-03-01 09:05:07');
  assert.deepStrictEqual(Object.keys(r), ['t', 'msg', 'where', 'stack']);
  assert.deepStrictEqual(r, {
    t: '2026-03-01 09:05:07',
    msg: 'boom',
    where: '',
    stack: 'Error: boom |     at a (main.js:1:1) |     at b (main.js:2:1) |     at c (main.js:3:1)',
  });
  const huge = Feedback.errorRecord('m'.repeat(100000), 'x.js:3', 's'.repeat(5000), 't');
  assert.strictEqual(huge.msg.length, 300);
  assert.strictEqual(huge.stack.length, 400);
  assert.strictEqual(huge.where, 'x.js:3');
  // A cut never splits a character in two.
  const emoji = Feedback.errorRecord('a' + '🎞'.repeat(400), '', '', 't');
  assert.strictEqual(Array.from(emoji.msg).length, 300);
  assert.ok(!/[\uD800-\uDBFF]$/.test(emoji.msg));

  let list = [];
  for (let i = 1; i <= 21; i++) list = Feedback.appendCapped(list, { msg: `e${i}` }, Feedback.MAX_ERR);
  assert.strictEqual(list.length, 20);
  assert.strictEqual(list[0].msg, 'e2');
  assert.strictEqual(list[19].msg, 'e21');
});

test('the stored error list, whatever was stored', () => {
  const valid = { t: '2026-03-01 09:05:07', msg: 'boom', where: 'main.js:4', stack: 'Error: boom' };
  const cases = [
    [null, []],
    ['', []],
    ['{', []],
    ['{}', []],
    ['5', []],
    ['"text"', []],
    ['null', []],
    [JSON.stringify([1, null, 'a', [], { msg: '' }, { where: 'x' }]), []],
    [JSON.stringify([valid]), [valid]],
    [JSON.stringify([{ msg: 42, where: null, t: 7, stack: { a: 1 } }]), [{ t: '7', msg: '42', where: '', stack: '[object Object]' }]],
  ];
  for (const [raw, expected] of cases) assert.deepStrictEqual(Feedback.parseStoredErrors(raw), expected, String(raw));
  const many = Array.from({ length: 25 }, (_, i) => ({ ...valid, msg: `e${i}` }));
  const kept = Feedback.parseStoredErrors(JSON.stringify(many));
  assert.strictEqual(kept.length, 20);
  assert.strictEqual(kept[0].msg, 'e5');
  const big = Feedback.parseStoredErrors(JSON.stringify([{ msg: 'x'.repeat(9000), stack: 'y'.repeat(9000) }]));
  assert.strictEqual(big[0].msg.length, 300);
  assert.strictEqual(big[0].stack.length, 400);
});

test('where an error happened, and the message of a rejection', () => {
  assert.strictEqual(Feedback.whereOf('app://localhost/js/main.js', 42), 'main.js:42');
  assert.strictEqual(Feedback.whereOf('', 0), '');
  const cases = [
    [new Error('boom'), 'Unhandled promise rejection: boom'],
    ['A render is already running.', 'Unhandled promise rejection: A render is already running.'],
    [{ message: 'from an object' }, 'Unhandled promise rejection: from an object'],
    [undefined, 'Unhandled promise rejection: undefined'], // Promise.reject() still says what was rejected
    [null, 'Unhandled promise rejection: null'],
    [false, 'Unhandled promise rejection: false'],
    [42, 'Unhandled promise rejection: 42'],
    [Object.create(null), 'Unhandled promise rejection: '],
  ];
  for (const [reason, msg] of cases) assert.strictEqual(Feedback.rejectionMessage(reason), msg, String(msg));
});

// A snapshot as the page would take it: two shots, settings, errors, an encoder message, activity.
function snapshot(over) {
  return {
    stamp: '2026-03-01 09:05:07',
    version: '0.6.0',
    platform: 'Linux x86_64',
    language: 'en-GB',
    userAgent: 'Mozilla/5.0  (X11;\n Linux)   AppleWebKit',
    width: 560,
    height: 880,
    view: 'failed',
    main: {
      shots: [
        {
          mode: 'sequence', dir: '/home/ann/renders', prefix: 'shot_', pad: 4, ext: 'png',
          start: 1, end: 120, count: 118, missing: 2, width: 1920, height: 1080,
        },
        {
          mode: 'video', dir: '/Users/bob/clips', prefix: 'clip', ext: 'mov', width: 1280, height: 720,
          fpsNum: 30000, fpsDen: 1001, duration: 12.34, hasAudio: true, firstFrame: '/Users/bob/clips/clip.mov',
        },
        {
          mode: 'slideshow', width: 800, height: 600, count: 1, hold: 2.5, sizeMismatch: true,
          files: ['C:\\Users\\carl\\a.png'],
        },
      ],
      settings: {
        rate: '24 fps', size: 'HD (1080p) — 1920 × 1080', qualityLabel: 'High', crf: 19,
        audioSeconds: 61.26, sphere: false, retimeChoice: false,
      },
    },
    errors: [
      { t: '2026-03-01 09:00:00', msg: 'failed at /Users/ann/x', where: 'main.js:10', stack: 'Error | at /home/ann/y' },
      { t: '2026-03-01 09:01:00', msg: 'second', where: '', stack: '' },
    ],
    encoder: 'Error opening /Users/…/Movies/out.mp4',
    acts: ['09:04:00  Added 3 shots (sequence, video, slideshow)', '09:05:00  Render failed'],
    ...over,
  };
}

test('the report text from a snapshot', () => {
  const opts = { type: 'bug', text: '  It stopped at /Users/ann/x  ', errors: true, encoder: true, activity: true, names: true };
  const expected = [
    '=== STILLREEL REPORT ===',
    'Type: Bug',
    'Time: 2026-03-01 09:05:07',
    'Version: 0.6.0',
    'Platform: Linux x86_64 · en-GB',
    'Engine: Mozilla/5.0 (X11; Linux) AppleWebKit',
    'Window: 560x880 · Screen: failed',
    'Shots: 3',
    '  1. sequence 118 frames (1-120, 2 missing), 1920x1080, .png · /home/…/renders/shot_####.png',
    '  2. video 1280x720, 29.970 fps, 12.3 s, sound · /Users/…/clips/clip.mov',
    '  3. slideshow of 1 picture, 800x600, 2.5 s each (sizes differ) · C:\\Users\\…\\a.png',
    'Settings: 24 fps · size HD (1080p) — 1920 × 1080 · quality High (CRF 19) · soundtrack yes, 61.3 s · 360 off · clip frame rates kept',
    '',
    '--- What happened ---',
    'It stopped at /Users/ann/x', // the user's own words are never redacted
    '',
    '--- Encoder message (last failed render) ---',
    'Error opening /Users/…/Movies/out.mp4',
    '',
    '--- Recent errors (2) ---',
    '2026-03-01 09:00:00  failed at /Users/…/x  @main.js:10\n    Error | at /home/…/y',
    '2026-03-01 09:01:00  second',
    '',
    '--- Recent activity ---',
    '09:04:00  Added 3 shots (sequence, video, slideshow)',
    '09:05:00  Render failed',
    '=== END REPORT ===',
  ].join('\n');
  assert.strictEqual(Feedback.reportText(opts, snapshot()), expected);
});

test('report variations: idea, no shots, options off, empty fields', () => {
  const off = { type: 'idea', text: '   ', errors: false, encoder: false, activity: false, names: false };
  const text = Feedback.reportText(off, snapshot({ main: null, platform: '', language: '', view: '' }));
  assert.strictEqual(
    text,
    [
      '=== STILLREEL REPORT ===',
      'Type: Idea',
      'Time: 2026-03-01 09:05:07',
      'Version: 0.6.0',
      'Platform: ? · ?',
      'Engine: Mozilla/5.0 (X11; Linux) AppleWebKit',
      'Window: 560x880 · Screen: ?',
      'Shots: none loaded',
      '',
      '--- Idea ---',
      '', // spaces were typed: the trimmed description is empty, not "(no description)"
      '=== END REPORT ===',
    ].join('\n')
  );
  // Only a field left untouched says "(no description)"; the subject says so for both.
  const descriptions = [
    ['', '(no description)', 'no description'],
    ['   ', '', 'no description'],
    [' \n\t ', '', 'no description'],
    ['  two words \n', 'two words', 'two words'],
  ];
  for (const [typed, line, summary] of descriptions) {
    const report = Feedback.reportText({ ...off, text: typed }, snapshot({ main: null }));
    assert.ok(report.endsWith(`\n--- Idea ---\n${line}\n=== END REPORT ===`), JSON.stringify(typed));
    assert.ok(Feedback.subjectOf('idea', '0.6.0', typed).endsWith(`— ${summary}`), JSON.stringify(typed));
  }
  const emptyMain = Feedback.reportText(off, snapshot({ main: { shots: [], settings: {} } }));
  assert.ok(emptyMain.includes('\nShots: none loaded\n'));

  // Names off: no path of any shot appears.
  const noNames = Feedback.reportText({ ...off, type: 'bug', text: 'x' }, snapshot());
  for (const part of ['renders', 'clip.mov', 'a.png', '####']) assert.ok(!noNames.includes(part), part);
  assert.ok(noNames.includes('  3. slideshow of 1 picture, 800x600, 2.5 s each (sizes differ)\n'));

  // Settings line choices.
  const s = snapshot().main.settings;
  const line = (over) => Feedback.settingsLine({ ...s, ...over });
  assert.ok(line({ retimeChoice: null, audioSeconds: null, sphere: true }).endsWith('soundtrack no · 360 on · clip frame rates n/a or not asked'));
  assert.ok(line({ retimeChoice: true }).endsWith('clip frame rates re-timed'));

  // Shot lines: plural pictures, whole hold, no missing frames, a rate of 25, a clip without rate.
  assert.strictEqual(
    Feedback.shotLine({ mode: 'slideshow', count: 12, width: 4, height: 2, hold: 3 }, 0, false),
    '  1. slideshow of 12 pictures, 4x2, 3 s each'
  );
  assert.strictEqual(
    Feedback.shotLine({ mode: 'sequence', count: 5, start: 7, end: 11, missing: 0, width: 2, height: 2, ext: 'TGA' }, 4, false),
    '  5. sequence 5 frames (7-11), 2x2, .TGA'
  );
  assert.strictEqual(
    Feedback.shotLine({ mode: 'video', width: 2, height: 2, fpsNum: 25, fpsDen: 1, duration: 2 }, 1, false),
    '  2. video 2x2, 25.000 fps, 2.0 s'
  );
  assert.strictEqual(
    Feedback.shotLine({ mode: 'video', width: 2, height: 2, fpsNum: 0, fpsDen: 0, duration: 2 }, 0, false),
    '  1. video 2x2, ? fps, 2.0 s'
  );
});

test('the report lists the last 8 errors, the last 700 characters of the encoder message', () => {
  const errors = Array.from({ length: 20 }, (_, i) => ({ t: 't', msg: `e${i + 1}`, where: '', stack: '' }));
  const encoder = 'A'.repeat(100) + 'B'.repeat(700);
  const text = Feedback.reportText({ type: 'bug', text: 'x', errors: true, encoder: true }, snapshot({ errors, encoder }));
  assert.ok(text.includes('--- Recent errors (20) ---\nt  e13\n'));
  assert.ok(!text.includes('t  e12\n'));
  assert.ok(text.includes('t  e20\n=== END REPORT ==='));
  assert.ok(text.includes('---\n' + 'B'.repeat(700) + '\n'));
  assert.ok(!text.includes('AB'));
});

test('the subject', () => {
  const cases = [
    ['bug', '0.6.0', 'Crash on drop', '[Stillreel][Bug] v0.6.0 — Crash on drop'],
    ['idea', 'dev', 'More  sizes', '[Stillreel][Idea] v0.6.0 — More sizes'.replace('0.6.0', 'dev')],
    ['bug', '0.6.0', '   ', '[Stillreel][Bug] v0.6.0 — no description'],
    ['other', '0.6.0', 'two  words\n  two more', '[Stillreel][Bug] v0.6.0 — two words two more'],
    ['bug', '0.6.0', 'x'.repeat(54) + ' yz', '[Stillreel][Bug] v0.6.0 — ' + 'x'.repeat(54) + ' '],
    ['bug', '0.6.0', ' ' + 'y'.repeat(60), '[Stillreel][Bug] v0.6.0 — ' + 'y'.repeat(55)],
  ];
  for (const [type, version, text, subject] of cases) assert.strictEqual(Feedback.subjectOf(type, version, text), subject, text);
});

test('the mail link encodes subject and body as address components', () => {
  const link = Feedback.mailLink('support@site.test', '[Stillreel][Bug] v0.6.0 — a&b=c', "it's (1) 100% done!\r\n~*-_.");
  assert.strictEqual(
    link,
    'mailto:support@site.test?subject=%5BStillreel%5D%5BBug%5D%20v0.6.0%20%E2%80%94%20a%26b%3Dc' +
      "&body=it's%20(1)%20100%25%20done!%0D%0A~*-_."
  );
  // A lone surrogate (from a cut or a hostile message) does not break the link.
  assert.strictEqual(Feedback.mailLink('a@b', '\uD83C', 'x\uDF9E'), 'mailto:a@b?subject=%EF%BF%BD&body=x%EF%BF%BD');
});

test('URL_LIMIT by platform', () => {
  const cases = [
    ['Win32', 1900],
    ['Windows', 1900],
    ['MacIntel', 8000],
    ['Linux x86_64', 8000],
    ['', 8000],
    ['win32', 8000], // "Win" is compared as written
  ];
  for (const [platform, limit] of cases) assert.strictEqual(Feedback.urlLimitOf(platform), limit, platform);
});

test('the mail body: whole when the link fits, shortened with CRLF when not', () => {
  const to = 'support@site.test';
  const opts = { type: 'bug', text: 'It broke\nbadly', errors: true, encoder: true, activity: true, names: false };
  const long = 'z'.repeat(200);
  const errors = [1, 2, 3, 4].map((i) => ({ t: 't', msg: i === 4 ? '/Users/ann/' + long : `e${i}`, where: '', stack: '' }));
  const snapWin = snapshot({ platform: 'Win32', errors, encoder: 'x'.repeat(1500) });
  const report = Feedback.reportText(opts, snapWin);
  const win = Feedback.mailFor(opts, snapWin, report, to);
  assert.strictEqual(win.shortened, true);
  assert.strictEqual(
    win.body,
    [
      'BUG',
      'It broke',
      'badly',
      '',
      'Version: 0.6.0',
      'Platform: Win32 · en-GB',
      '',
      'Latest errors:',
      '- e2',
      '- e3',
      '- /Users/…/' + 'z'.repeat(140 - '/Users/…/'.length) + '…',
      '',
      '(The full report is on your clipboard. Paste it here with Ctrl+V)',
      '',
    ].join('\r\n')
  );
  assert.strictEqual(win.link, Feedback.mailLink(to, Feedback.subjectOf('bug', '0.6.0', opts.text), win.body));

  // The same report on a Mac goes whole, every line break as CRLF.
  const snapMac = { ...snapWin, platform: 'MacIntel' };
  const reportMac = Feedback.reportText(opts, snapMac);
  const mac = Feedback.mailFor(opts, snapMac, reportMac, to);
  assert.strictEqual(mac.shortened, false);
  assert.strictEqual(mac.body, reportMac.replace(/\n/g, '\r\n'));
  assert.ok(mac.link.length > 1900 && mac.link.length <= 8000);
  assert.ok(!/[^\r]\n/.test(mac.body));

  // Too long even for a Mac: shortened, with the Mac's key, no errors when they are left out.
  const huge = { ...opts, text: 'd'.repeat(9000), errors: false };
  const macLong = Feedback.mailFor(huge, snapMac, Feedback.reportText(huge, snapMac), to);
  assert.strictEqual(macLong.shortened, true);
  const lines = macLong.body.split('\r\n');
  assert.strictEqual(lines[0], 'BUG');
  assert.strictEqual(lines[1], 'd'.repeat(700) + '…');
  assert.ok(!macLong.body.includes('Latest errors:'));
  assert.strictEqual(lines[lines.length - 2], '(The full report is on your clipboard. Paste it here with Cmd+V)');
  assert.strictEqual(lines[lines.length - 1], '');
});

test('the mail body at the limit goes whole, one character over goes shortened', () => {
  const to = 'a@b.test';
  const opts = { type: 'idea', text: 'x', errors: false, encoder: false, activity: false, names: false };
  const snap = snapshot({ platform: 'Win32', main: null });
  const base = Feedback.reportText(opts, snap);
  const baseLink = Feedback.mailFor(opts, snap, base, to).link.length;
  // Pad the description until the link is exactly at the limit ('q' encodes to one character).
  const pad = 1900 - baseLink;
  assert.ok(pad > 0);
  for (const [extra, shortened] of [[pad, false], [pad + 1, true]]) {
    // Only the report body grows; the subject stays the same.
    const report = base.replace('\n--- Idea ---\nx', '\n--- Idea ---\nx' + 'q'.repeat(extra));
    const mail = Feedback.mailFor(opts, snap, report, to);
    assert.strictEqual(mail.shortened, shortened, String(extra));
    if (!shortened) assert.strictEqual(mail.link.length, 1900);
  }
});
