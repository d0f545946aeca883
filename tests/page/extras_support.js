'use strict';
// Shared set-up of the update-check and problem-report browser tests: the fake shell, a paused
// clock (page.clock), the site's version file answered by page.route, and clipboard spies.
const test = require('node:test');
const { launchBrowser, openPage } = require('./fake-shell');
const { startServer, SITE, SUPPORT_EMAIL } = require('./serve');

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
// Registers one browser and one server for the calling test file.
function useBrowser() {
  test.before(async () => {
    browser = await launchBrowser();
    server = await startServer();
  });
  test.after(async () => {
    if (browser) await browser.close();
    if (server) await server.close();
  });
}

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
  // Scripts left out of the page, to show that each works without the others.
  for (const name of options.without || []) {
    await page.route(`${server.origin}/${name}`, (route) => route.fulfill({ status: 404, body: '' }));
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

module.exports = {
  T0, LOAD, DAY, HOUR, TEXT, ANSWERS, SITE, SUPPORT_EMAIL,
  useBrowser, setup, bannerTexts, stored, scriptProblems, openedUrls, waitForSettled, waitForBanner,
};
