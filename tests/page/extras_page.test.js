'use strict';
// The update check and the problem reports in headless Chromium, with the fake shell, a paused
// clock (page.clock) and the site's version file answered by page.route.
const test = require('node:test');
const assert = require('node:assert');
const { launchBrowser, openPage } = require('./fake-shell');
const { startServer, SITE, SUPPORT_EMAIL } = require('./serve');
const Feedback = require('../../src/feedback.js');

const T0 = Date.parse('2026-03-01T09:05:07Z');
const LOAD = T0 + 1000; // the paused time at which every page loads
const DAY = 86400000;
const HOUR = 3600000;

const TEXT = {
  offline: "Couldn't reach the update server. Are you online?",
  upToDate: "You're up to date (version 0.6.0).",
  newer: 'Version 0.7.0 is available (you have 0.6.0).',
  wrong: 'Something went wrong.',
  copied: 'Report copied',
  openingWhole: 'Opening your email with the report filled in…',
  openingShort: 'Opening your email… the full report is on your clipboard. Paste it in.',
  mailFailed: `Couldn't open your email program. The report is on your clipboard; send it to ${SUPPORT_EMAIL}.`,
  noWindow: `If no email window opened, use "Copy the report" and send it to ${SUPPORT_EMAIL}`,
};

// How the site answers /version.json.
const ANSWERS = {
  newer: (route) => route.fulfill({ status: 200, contentType: 'application/json', body: '{"version":"0.7.0","x":1}' }),
  same: (route) => route.fulfill({ status: 200, contentType: 'application/json', body: '{"version":"0.6.0"}' }),
  noVersion: (route) => route.fulfill({ status: 200, contentType: 'application/json', body: '{"latest":"9.0.0"}' }),
  jsonOn404: (route) => route.fulfill({ status: 404, contentType: 'application/json', body: '{"version":"0.7.0"}' }),
  notJson: (route) => route.fulfill({ status: 200, contentType: 'text/html', body: '<html>maintenance</html>' }),
  failure: (route) => route.abort('internetdisconnected'),
};

// Runs in the page before its scripts: the platform string, and a recording clipboard whose
// writeText and copy command succeed or fail as the test says.
function pageSpies(cfg) {
  if (cfg.platform) Object.defineProperty(Navigator.prototype, 'platform', { get: () => cfg.platform });
  window.__order = [];
  window.__copies = [];
  window.__spy = { clipboard: cfg.clipboard || 'ok', command: cfg.command || 'ok' };
  const clipboard = {
    writeText(text) {
      window.__order.push('clipboard');
      if (window.__spy.clipboard === 'ok') {
        window.__copies.push({ via: 'clipboard', text });
        return Promise.resolve();
      }
      return Promise.reject(new DOMException('Write permission denied.', 'NotAllowedError'));
    },
  };
  Object.defineProperty(Navigator.prototype, 'clipboard', { get: () => clipboard, configurable: true });
  document.execCommand = function (command) {
    window.__order.push(`command:${command}`);
    if (command !== 'copy' || window.__spy.command !== 'ok') return false;
    const el = document.activeElement;
    const text = el && typeof el.value === 'string' ? el.value.slice(el.selectionStart, el.selectionEnd) : '';
    window.__copies.push({ via: 'command', text, fixed: el && el.style.position, opacity: el && el.style.opacity });
    return true;
  };
  // Counts requests whose answer has been read to its end (or has failed).
  window.__fetched = 0;
  const realFetch = window.fetch;
  window.fetch = function (...args) {
    return realFetch.apply(this, args).then(
      (answer) => {
        const json = answer.json.bind(answer);
        answer.json = () => json().finally(() => window.__fetched++);
        return answer;
      },
      (e) => {
        window.__fetched++;
        throw e;
      }
    );
  };
  if (window.__stillreel) {
    const openUrl = window.__stillreel.openUrl;
    window.__stillreel.openUrl = (url) => {
      window.__order.push('openUrl');
      return openUrl(url);
    };
  }
}

let browser;
let server;
test.before(async () => {
  browser = await launchBrowser();
  server = await startServer();
});
test.after(async () => {
  if (browser) await browser.close();
  if (server) await server.close();
});

// Opens the page at the paused time LOAD with `stored` in local storage; `site` is the name of
// the version file's answer (changeable later through env.site.answer).
async function setup(t, options = {}) {
  const opened = await openPage(browser, server, {
    failingStorage: options.failingStorage,
    shell: options.shell,
  });
  t.after(() => opened.context.close());
  const { page } = opened;
  if (!options.failingStorage) {
    await page.evaluate((items) => {
      localStorage.clear();
      for (const [k, v] of Object.entries(items)) localStorage.setItem(k, v);
    }, options.stored || {});
  }
  const site = { answer: options.answer || 'same', hits: 0 };
  await page.route(`${SITE}/version.json`, (route) => {
    site.hits++;
    return ANSWERS[site.answer](route);
  });
  await page.addInitScript(pageSpies, {
    platform: options.platform,
    clipboard: options.clipboard,
    command: options.command,
  });
  await page.clock.install({ time: T0 });
  await page.clock.pauseAt(LOAD);
  await opened.reload();
  // Let the version answer arrive.
  await page.clock.runFor(1);
  return { ...opened, site };
}

const bannerTexts = (page) =>
  page.$$eval('.upd-banner', (els) => els.map((el) => el.querySelector('span').textContent));
const stored = (page, key) => page.evaluate((k) => localStorage.getItem(k), key);
// Script errors and policy violations; the browser's own log line for a refused request is not one.
const scriptProblems = (problems) => problems.filter((p) => !p.includes('Failed to load resource'));
const openedUrls = async (shell) => (await shell.calls('openUrl')).map((c) => c.args);

// Waits until n answers of the site have been read, and the page has handled them.
async function waitForSettled(page, n) {
  await page.waitForFunction((k) => window.__fetched >= k, n);
  await page.evaluate(
    () =>
      new Promise((r) => {
        const c = new MessageChannel();
        c.port1.onmessage = () => r();
        c.port2.postMessage(0);
      })
  );
}

async function waitForBanner(page, text) {
  await page.waitForFunction(
    (t) => [...document.querySelectorAll('.upd-banner span')].some((s) => s.textContent === t),
    text
  );
}

test('footer version, Help, and the automatic check four seconds after the version', async (t) => {
  const { page, shell, site, problems } = await setup(t, { answer: 'newer' });
  assert.strictEqual(await page.textContent('#ver'), 'Version 0.6.0');
  assert.strictEqual(await page.isChecked('#auto-update'), true);

  await page.clock.runFor(3990);
  assert.strictEqual(site.hits, 0);
  await page.clock.runFor(20);
  await waitForBanner(page, TEXT.newer);
  assert.strictEqual(site.hits, 1);
  assert.strictEqual(await stored(page, 'updChecked'), String(LOAD + 1 + 4010));
  assert.strictEqual(await page.getAttribute('.upd-banner button.link', 'title'), 'Dismiss');
  assert.strictEqual(await page.textContent('.upd-banner button.link'), '✕');

  await page.click('.upd-banner button.primary-sm:text-is("Get it")');
  assert.strictEqual(await page.locator('.upd-banner').count(), 0);
  await page.click('#open-help');
  await page.clock.runFor(1);
  assert.deepStrictEqual(await openedUrls(shell), [`${SITE}/`, `${SITE}/help/`]);

  // The check runs once per launch.
  await page.clock.runFor(2 * DAY);
  assert.strictEqual(site.hits, 1);
  assert.deepStrictEqual(scriptProblems(problems), []);
});

test('manual checks: each answer of the site gives its banner, never a script error', async (t) => {
  const { page, site, problems } = await setup(t, { stored: { noUpdateCheck: '1', updChecked: String(LOAD) } });
  const cases = [
    ['newer', TEXT.newer, true],
    ['same', TEXT.upToDate, true],
    ['noVersion', TEXT.upToDate, true],
    ['jsonOn404', TEXT.newer, true], // JSON counts whatever the status
    ['notJson', TEXT.offline, false],
    ['failure', TEXT.offline, false],
  ];
  let now = LOAD + 1;
  for (const [answer, text, storesTime] of cases) {
    await page.evaluate(() => localStorage.setItem('updChecked', '5'));
    site.answer = answer;
    await page.clock.runFor(1000);
    now += 1000;
    // The banner may lie over the footer's buttons: dismiss it first, as a user would.
    if (await page.locator('.upd-banner').count()) await page.click('.upd-banner button.link');
    await page.click('#check-updates');
    await waitForBanner(page, text);
    assert.deepStrictEqual(await bannerTexts(page), [text], answer);
    assert.strictEqual(await stored(page, 'updChecked'), storesTime ? String(now) : '5', answer);
  }
  assert.strictEqual(site.hits, cases.length);
  assert.deepStrictEqual(scriptProblems(problems), []);
});

test('the automatic check across launches: stored values, answers and failing storage', async (t) => {
  const cases = [
    // [name, options, requests made, banner, updChecked afterwards (undefined: not looked at)]
    ['read 23 hours ago', { stored: { updChecked: String(LOAD - 23 * HOUR) }, answer: 'newer' }, 0, null, String(LOAD - 23 * HOUR)],
    ['read 24 hours ago', { stored: { updChecked: String(LOAD - DAY) }, answer: 'newer' }, 1, TEXT.newer, String(LOAD + 4001)],
    ['stored time not a number', { stored: { updChecked: 'soon' }, answer: 'newer' }, 1, TEXT.newer, String(LOAD + 4001)],
    ['turned off', { stored: { noUpdateCheck: '1' }, answer: 'newer' }, 0, null, null],
    ['turned back on', { stored: { noUpdateCheck: '0' }, answer: 'newer' }, 1, TEXT.newer, String(LOAD + 4001)],
    ['up to date: silent', { answer: 'same' }, 1, null, String(LOAD + 4001)],
    ['offline: silent, nothing stored', { answer: 'failure' }, 1, null, null],
    ['not JSON: silent, nothing stored', { answer: 'notJson' }, 1, null, null],
    ['failing storage: checks at every launch', { failingStorage: true, answer: 'newer' }, 1, TEXT.newer, undefined],
  ];
  for (const [name, options, hits, banner, checked] of cases) {
    await t.test(name, async (st) => {
      const { page, site, problems } = await setup(st, options);
      assert.strictEqual(await page.isChecked('#auto-update'), options.stored?.noUpdateCheck !== '1');
      await page.clock.runFor(4000);
      if (banner) await waitForBanner(page, banner);
      else if (hits) await waitForSettled(page, hits);
      assert.strictEqual(site.hits, hits);
      assert.deepStrictEqual(await bannerTexts(page), banner ? [banner] : []);
      if (checked !== undefined) assert.strictEqual(await stored(page, 'updChecked'), checked);
      assert.deepStrictEqual(scriptProblems(problems), []);
    });
  }
});

test('unticking the box before four seconds stops this launch’s check; ticking stores "0"', async (t) => {
  const { page, site } = await setup(t, { answer: 'newer' });
  await page.clock.runFor(2000);
  await page.uncheck('#auto-update');
  assert.strictEqual(await stored(page, 'noUpdateCheck'), '1');
  await page.clock.runFor(3000);
  assert.strictEqual(site.hits, 0);
  await page.check('#auto-update');
  assert.strictEqual(await stored(page, 'noUpdateCheck'), '0');
});

test('banner lifetimes: a newer banner replaces the older and outlives its timer', async (t) => {
  const { page } = await setup(t, { stored: { noUpdateCheck: '1' } });
  await page.click('#check-updates');
  await waitForBanner(page, TEXT.upToDate);
  await page.clock.runFor(10000);
  await page.route(`${SITE}/version.json`, ANSWERS.failure);
  await page.click('#check-updates');
  await waitForBanner(page, TEXT.offline);
  assert.deepStrictEqual(await bannerTexts(page), [TEXT.offline]);
  await page.clock.runFor(10000); // the first banner's 20 s end here
  assert.deepStrictEqual(await bannerTexts(page), [TEXT.offline]);
  await page.clock.runFor(9980);
  assert.deepStrictEqual(await bannerTexts(page), [TEXT.offline]);
  await page.clock.runFor(30);
  assert.deepStrictEqual(await bannerTexts(page), []);

  await page.click('#check-updates');
  await waitForBanner(page, TEXT.offline);
  await page.click('.upd-banner button.link');
  assert.deepStrictEqual(await bannerTexts(page), []);
});
