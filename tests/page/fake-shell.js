'use strict';
// The page tests' stand-in for the desktop shell: injects window.__stillreel (the members of the
// shell's page interface) before any page script runs, records every call, answers as the test
// scripts it (resolve, reject with a text, or hold and settle later), and emits render events and
// drag-drop notifications into the page.
//
//   const { launchBrowser, openPage } = require('./fake-shell');
//   const browser = await launchBrowser();
//   const server = await startServer();                  // ./serve.js
//   const { page, shell, problems } = await openPage(browser, server, { colorScheme: 'dark' });
//   await shell.resolve('scan_sequence', { cells: [...], skipped: [] });
//   await shell.drop(['/tmp/frames']);
//   await shell.waitForCall('thumbnail', 1);
//
// Outcomes: {resolve: value} | {reject: text} | {hold: true}. A rule set with answer() without
// `times` applies to every later call; with `times: n` it is queued and used n times before the
// sticky rule or the default. Reloading the page starts the fake afresh (no rules, no calls).
const { chromium } = require('playwright-core');

const CHROMIUM = '/usr/bin/chromium';
const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
];

function launchBrowser() {
  return chromium.launch({ executablePath: CHROMIUM, args: CHROMIUM_ARGS });
}

// Runs inside the page, before its scripts. Everything it needs comes in `cfg`.
function fakeShellInit(cfg) {
  const clone = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));
  const calls = [];
  const rules = {}; // name -> {queue: [outcome...], sticky: outcome|null}
  const held = []; // {id, name, args, resolve, reject, settled}
  const listeners = {}; // event -> [handler]
  const dragHandlers = [];
  let nextHeldId = 1;

  const NO_AUDIO =
    "That file doesn't contain any audio I can use. Try a WAV, MP3, M4A/AAC, AIFF, FLAC or OGG file.";
  const defaults = {
    scan_sequence: () => ({ reject: 'Nothing usable was dropped.' }),
    thumbnail: () => ({ reject: 'no thumbnail' }),
    suggest_output: (a) => ({ resolve: `${a && a.dir ? a.dir + '/' : ''}${a && a.base}.mp4` }),
    probe_audio: () => ({ reject: NO_AUDIO }),
    start_render: () => ({ resolve: null }),
    cancel_render: () => ({ resolve: null }),
    openDialog: () => ({ resolve: null }),
    saveDialog: () => ({ resolve: null }),
    revealInFolder: () => ({ resolve: null }),
    openUrl: () => ({ resolve: null }),
    appVersion: () => ({ resolve: cfg.version }),
  };

  function ruleFor(name) {
    if (!rules[name]) rules[name] = { queue: [], sticky: null };
    return rules[name];
  }

  function outcomeFor(name, args, fallback) {
    const r = rules[name];
    let outcome = r && r.queue.length ? r.queue.shift() : r && r.sticky;
    if (outcome && typeof outcome.fn === 'function') outcome = outcome.fn(args);
    return outcome || fallback(args);
  }

  function settleWith(outcome, resolve, reject) {
    if ('reject' in outcome) reject(outcome.reject);
    else resolve(clone(outcome.resolve));
  }

  // Every asynchronous member goes through here; `via` tells invoke calls from other members.
  function answer(via, name, args, fallback) {
    calls.push({ via, name, args: clone(args) });
    return new Promise((resolve, reject) => {
      const outcome = outcomeFor(name, args, fallback);
      if (outcome.hold) {
        held.push({ id: nextHeldId++, name, args: clone(args), resolve, reject, settled: false });
        return;
      }
      settleWith(outcome, resolve, reject);
    });
  }

  // Handlers run as the shell would run them: an exception surfaces as an uncaught page error.
  function callHandler(handler, payload) {
    try {
      handler(clone(payload));
    } catch (e) {
      setTimeout(() => {
        throw e;
      });
    }
  }

  const member = (name) => (args) => answer('member', name, args, defaults[name]);

  window.__stillreel = {
    invoke(cmd, args) {
      return answer('invoke', cmd, args, defaults[cmd] || (() => ({ reject: `Command ${cmd} not found` })));
    },
    listen(event, handler) {
      calls.push({ via: 'member', name: 'listen', args: event });
      (listeners[event] = listeners[event] || []).push(handler);
      return Promise.resolve(() => {
        const list = listeners[event] || [];
        const at = list.indexOf(handler);
        if (at >= 0) list.splice(at, 1);
      });
    },
    onDragDrop(handler) {
      calls.push({ via: 'member', name: 'onDragDrop', args: null });
      dragHandlers.push(handler);
      return Promise.resolve(() => {
        const at = dragHandlers.indexOf(handler);
        if (at >= 0) dragHandlers.splice(at, 1);
      });
    },
    localFileUrl(path) {
      calls.push({ via: 'member', name: 'localFileUrl', args: path });
      const r = rules.localFileUrl;
      const outcome = r && (r.queue.length ? r.queue.shift() : r.sticky);
      if (outcome && 'reject' in outcome) throw new Error(outcome.reject);
      if (outcome) return outcome.resolve;
      return `${location.origin}/__local${String(path).split('/').map(encodeURIComponent).join('/')}`;
    },
    openDialog: member('openDialog'),
    saveDialog: member('saveDialog'),
    revealInFolder: member('revealInFolder'),
    openUrl: member('openUrl'),
    appVersion: () => answer('member', 'appVersion', undefined, defaults.appVersion),
    config: { site: cfg.site, supportEmail: cfg.supportEmail },
  };

  // The test's handle on the fake; not part of the shell's interface.
  window.__fakeShell = {
    calls,
    setRule(name, outcome, times) {
      const r = ruleFor(name);
      if (times === undefined || times === null) r.sticky = outcome;
      else for (let i = 0; i < times; i++) r.queue.push(outcome);
    },
    clearRules() {
      for (const k of Object.keys(rules)) delete rules[k];
    },
    pending(name) {
      return held
        .filter((h) => !h.settled && (name === undefined || h.name === name))
        .map((h) => ({ id: h.id, name: h.name, args: h.args }));
    },
    settle(id, outcome) {
      const h = held.find((x) => x.id === id && !x.settled);
      if (!h) throw new Error(`no held call ${id}`);
      h.settled = true;
      settleWith(outcome, h.resolve, h.reject);
    },
    emit(event, payload) {
      const list = (listeners[event] || []).slice();
      for (const handler of list) callHandler(handler, payload);
      return list.length;
    },
    drag(type, paths) {
      const list = dragHandlers.slice();
      for (const handler of list) callHandler(handler, { type, paths: paths || [] });
      return list.length;
    },
    listenerCount(event) {
      return event === undefined ? dragHandlers.length : (listeners[event] || []).length;
    },
  };
}

// Makes local storage fail: every read and write throws, as in a web view without storage.
function failingStorageInit() {
  const fail = () => {
    throw new DOMException('storage is not available', 'SecurityError');
  };
  for (const m of ['getItem', 'setItem', 'removeItem', 'clear', 'key']) Storage.prototype[m] = fail;
}

class FakeShell {
  constructor(page) {
    this.page = page;
  }

  // Puts the fake into every document the page loads from now on.
  static async install(page, options = {}) {
    const cfg = {
      version: options.version || '0.6.0',
      site: options.site || 'https://stillreel.example',
      supportEmail: options.supportEmail || 'support@stillreel.example',
    };
    await page.addInitScript(fakeShellInit, cfg);
    return new FakeShell(page);
  }

  answer(name, outcome, opts = {}) {
    return this.page.evaluate(([n, o, t]) => window.__fakeShell.setRule(n, o, t), [name, outcome, opts.times]);
  }
  resolve(name, value, opts) {
    return this.answer(name, { resolve: value === undefined ? null : value }, opts);
  }
  reject(name, text, opts) {
    return this.answer(name, { reject: text }, opts);
  }
  hold(name, opts) {
    return this.answer(name, { hold: true }, opts);
  }
  resolveOnce(name, value) {
    return this.resolve(name, value, { times: 1 });
  }
  rejectOnce(name, text) {
    return this.reject(name, text, { times: 1 });
  }
  holdOnce(name) {
    return this.hold(name, { times: 1 });
  }
  // fn runs in the page with the call's arguments and returns an outcome; it must be
  // self-contained (its source is sent to the page).
  answerWith(name, fn, opts = {}) {
    const times = opts.times === undefined ? 'undefined' : JSON.stringify(opts.times);
    return this.page.evaluate(
      `window.__fakeShell.setRule(${JSON.stringify(name)}, { fn: (${fn.toString()}) }, ${times})`
    );
  }
  clearRules() {
    return this.page.evaluate(() => window.__fakeShell.clearRules());
  }

  // Calls so far, oldest first: [{via: 'invoke'|'member', name, args}], optionally of one name.
  calls(name) {
    return this.page.evaluate((n) => window.__fakeShell.calls.filter((c) => n === undefined || c.name === n), name);
  }
  clearCalls() {
    return this.page.evaluate(() => {
      window.__fakeShell.calls.length = 0;
    });
  }
  async waitForCall(name, count = 1) {
    await this.page.waitForFunction(
      ([n, k]) => window.__fakeShell.calls.filter((c) => c.name === n).length >= k,
      [name, count]
    );
    return this.calls(name);
  }

  // Held calls not yet settled: [{id, name, args}].
  pending(name) {
    return this.page.evaluate((n) => window.__fakeShell.pending(n === null ? undefined : n), name ?? null);
  }
  settle(id, outcome) {
    return this.page.evaluate(([i, o]) => window.__fakeShell.settle(i, o), [id, outcome]);
  }
  resolveHeld(id, value) {
    return this.settle(id, { resolve: value === undefined ? null : value });
  }
  rejectHeld(id, text) {
    return this.settle(id, { reject: text });
  }

  // Sends an event to the page's listeners; resolves to the number of handlers reached.
  emit(event, payload) {
    return this.page.evaluate(([e, p]) => window.__fakeShell.emit(e, p), [event, payload === undefined ? null : payload]);
  }
  dragDrop(type, paths = []) {
    return this.page.evaluate(([t, p]) => window.__fakeShell.drag(t, p), [type, paths]);
  }
  // A whole drop as the window reports it: enter, over, drop.
  async drop(paths) {
    await this.dragDrop('enter', paths);
    await this.dragDrop('over', []);
    return this.dragDrop('drop', paths);
  }
  listenerCount(event) {
    return this.page.evaluate((e) => window.__fakeShell.listenerCount(e === null ? undefined : e), event ?? null);
  }
}

// Opens the page in a fresh context. options: colorScheme ('light'|'dark'), viewport, shell
// (false: no window.__stillreel at all), failingStorage, version, path (default 'index.html'),
// beforeLoad(page) (runs before the first load, e.g. to install Playwright's clock), siteVersion
// (the site's version file answers {version: siteVersion} instead of going to the network).
// Resolves to {context, page, shell, problems, reload()}; problems collects console errors,
// uncaught page errors and policy violations of the current load.
async function openPage(browser, server, options = {}) {
  const context = await browser.newContext({
    colorScheme: options.colorScheme || 'light',
    viewport: options.viewport || { width: 560, height: 880 },
  });
  const page = await context.newPage();
  const problems = [];
  page.on('console', (msg) => {
    if (msg.type() === 'error') problems.push(`console: ${msg.text()}`);
  });
  page.on('pageerror', (err) => problems.push(`pageerror: ${err.message}`));
  await page.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (e) => {
      console.error(`policy violation: ${e.violatedDirective} ${e.blockedURI}`);
    });
  });
  if (options.failingStorage) await page.addInitScript(failingStorageInit);
  if (options.siteVersion !== undefined) {
    const site = options.site || 'https://stillreel.example';
    await context.route(`${site}/version.json`, (route) =>
      route.fulfill({
        status: 200,
        contentType: 'application/json',
        headers: { 'Access-Control-Allow-Origin': '*' },
        body: JSON.stringify({ version: options.siteVersion }),
      })
    );
  }
  const shell = options.shell === false ? null : await FakeShell.install(page, options);
  if (options.beforeLoad) await options.beforeLoad(page);
  const target = `${server.origin}/${options.path || 'index.html'}`;
  const reload = async () => {
    problems.length = 0;
    await page.goto(target);
  };
  await reload();
  return { context, page, shell, problems, reload };
}

module.exports = { launchBrowser, openPage, FakeShell, CHROMIUM, CHROMIUM_ARGS };
