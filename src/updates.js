'use strict';
// Update check: the footer's version, a daily automatic check of the site's version file, the
// manual check, and the Help and "Get it" links. Works without the other scripts and without the shell.
var Updates = (function () {
  const DAY_MS = 86400000;
  const AUTO_DELAY_MS = 4000;
  const BANNER_MS = 20000;
  const KEY_OFF = 'noUpdateCheck';
  const KEY_CHECKED = 'updChecked';

  const TEXT = {
    offline: "Couldn't reach the update server. Are you online?",
    newer: (available, current) => `Version ${available} is available (you have ${current}).`,
    upToDate: (current) => `You're up to date (version ${current}).`,
    getIt: 'Get it',
  };

  // A piece counts as the number its leading digits spell, 0 without any; only four pieces count.
  function versionNumbers(text) {
    const pieces = String(text).split(/[.-]/);
    const numbers = [];
    for (let i = 0; i < 4; i++) {
      const digits = /^[0-9]+/.exec(pieces[i] || '');
      numbers.push(digits ? Number(digits[0]) : 0);
    }
    return numbers;
  }

  function isNewer(a, b) {
    const x = versionNumbers(a);
    const y = versionNumbers(b);
    for (let i = 0; i < 4; i++) {
      if (x[i] !== y[i]) return x[i] > y[i];
    }
    return false;
  }

  // Guarded storage: a failed read counts as nothing stored, a failed write is ignored.
  function readStored(storage, key) {
    try {
      const value = storage ? storage.getItem(key) : null;
      return typeof value === 'string' ? value : null;
    } catch (_) {
      return null;
    }
  }

  function writeStored(storage, key, value) {
    try {
      if (storage) storage.setItem(key, value);
    } catch (_) {
      // Nothing to do: the value just isn't kept.
    }
  }

  // Whether the automatic check may run now: not turned off, and the last good read a day old.
  function autoCheckDue(now, offValue, checkedValue) {
    if (offValue === '1') return false;
    const last = checkedValue === null || checkedValue === undefined ? 0 : Number(checkedValue);
    return !(now - (Number.isFinite(last) ? last : 0) < DAY_MS);
  }

  // The newest version a parsed version file offers, '' when it names none.
  function offeredVersion(data) {
    if (data === null || typeof data !== 'object' || Array.isArray(data)) return '';
    return typeof data.version === 'string' ? data.version : '';
  }

  // One check. deps: manual, now(), storage, autoOff() (the box as the user left it),
  // currentVersion() and fetchJson(url) (both promises), site.
  // Resolves to the banner to show, {text, action?}, or null.
  async function runCheck(deps) {
    const current = String(await deps.currentVersion());
    if (!deps.manual) {
      if (deps.autoOff && deps.autoOff()) return null;
      const off = readStored(deps.storage, KEY_OFF);
      const checked = readStored(deps.storage, KEY_CHECKED);
      if (!autoCheckDue(deps.now(), off, checked)) return null;
    }
    let data;
    try {
      if (!deps.site) throw new Error('no site configured');
      data = await deps.fetchJson(deps.site + '/version.json');
    } catch (_) {
      return deps.manual ? { text: TEXT.offline } : null;
    }
    writeStored(deps.storage, KEY_CHECKED, String(deps.now()));
    const available = offeredVersion(data);
    if (available !== '' && isNewer(available, current)) {
      return { text: TEXT.newer(available, current), action: { label: TEXT.getIt, url: deps.site + '/' } };
    }
    return deps.manual ? { text: TEXT.upToDate(current) } : null;
  }

  function showBanner(text, action) {
    for (const old of document.querySelectorAll('.upd-banner')) old.remove();
    const banner = document.createElement('div');
    banner.className = 'upd-banner';
    banner.setAttribute('role', 'status');
    const message = document.createElement('span');
    message.textContent = text;
    banner.append(message);
    if (action) {
      const go = document.createElement('button');
      go.type = 'button';
      go.className = 'primary-sm';
      go.textContent = action.label;
      go.addEventListener('click', () => {
        banner.remove();
        action.run();
      });
      banner.append(go);
    }
    const dismiss = document.createElement('button');
    dismiss.type = 'button';
    dismiss.className = 'link';
    dismiss.textContent = '✕';
    dismiss.title = 'Dismiss';
    dismiss.addEventListener('click', () => banner.remove());
    banner.append(dismiss);
    document.body.append(banner);
    // Removing a banner that another one already replaced does nothing.
    setTimeout(() => banner.remove(), BANNER_MS);
  }

  function storageOf(win) {
    try {
      return win.localStorage;
    } catch (_) {
      return null;
    }
  }

  async function fetchJson(url) {
    const answer = await fetch(url, { cache: 'no-store' });
    return answer.json();
  }

  function init() {
    const shell = window.__stillreel;
    if (!shell || typeof shell.appVersion !== 'function') return;
    const config = shell.config || {};
    const site = typeof config.site === 'string' ? config.site.replace(/\/+$/, '') : '';
    const storage = storageOf(window);
    const ver = document.getElementById('ver');
    const box = document.getElementById('auto-update');
    const checkButton = document.getElementById('check-updates');
    const helpButton = document.getElementById('open-help');
    const openUrl = (url) => shell.openUrl(url);

    const check = (manual) =>
      runCheck({
        manual,
        now: () => Date.now(),
        storage,
        autoOff: () => !!box && !box.checked,
        currentVersion: () => shell.appVersion(),
        fetchJson,
        site,
      }).then(
        (banner) => {
          if (!banner) return;
          const { action } = banner;
          showBanner(banner.text, action && { label: action.label, run: () => openUrl(action.url) });
        },
        () => {} // only a failing app_version gets here; there is nothing to compare with
      );

    Promise.resolve(shell.appVersion()).then((version) => {
      if (ver) ver.textContent = `Version ${version}`;
      if (box) {
        box.checked = readStored(storage, KEY_OFF) !== '1';
        box.addEventListener('change', () => writeStored(storage, KEY_OFF, box.checked ? '0' : '1'));
      }
      if (checkButton) checkButton.addEventListener('click', () => check(true));
      if (helpButton) helpButton.addEventListener('click', () => openUrl(site + '/help/'));
      setTimeout(() => check(false), AUTO_DELAY_MS);
    }, () => {}); // without a version the footer stays empty and nothing is checked
  }

  if (typeof window !== 'undefined' && typeof document !== 'undefined') init();

  return {
    init,
    versionNumbers,
    isNewer,
    autoCheckDue,
    offeredVersion,
    readStored,
    writeStored,
    runCheck,
    TEXT,
  };
})();

if (typeof module !== 'undefined' && module.exports) module.exports = Updates;
