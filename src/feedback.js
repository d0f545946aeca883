'use strict';
// Problem reports: captures script errors and recent actions, and prepares a report or a feature idea
// as a mail message (or on the clipboard) that leaves only when the user sends it.
// Works without the other scripts and without the shell.
var Feedback = (function () {
  const TAG = '[Stillreel]';
  const MAX_ERR = 20;
  const MAX_ACT = 15;
  const OFFER_GAP_MS = 60000;
  const BANNER_MS = 14000;
  const SECOND_BANNER_MS = 4500;
  const FOCUS_DELAY_MS = 60;
  const ERRORS_KEY = 'srl.errors';

  const TEXT = {
    title: 'Help improve Stillreel',
    bug: 'Report a problem',
    idea: 'Suggest a feature',
    label: {
      bug: 'What happened, and what were you trying to do?',
      idea: 'What would you like Stillreel to do?',
    },
    placeholder: {
      bug: 'e.g. “I dropped my frames, chose 1080p and it said it couldn’t save the file”',
      idea: 'Describe the feature or improvement…',
    },
    previewLabel: 'This is exactly what will be sent (version and device details are always included):',
    hint: (to) =>
      `Nothing is sent automatically. “Email it” opens a message to ${to} in your own email program ` +
      'with this report already in it, for you to review and send. No name or account is attached. ',
    copyLink: 'No email program? Copy the report instead.',
    cancel: 'Cancel',
    send: 'Email it',
    wrong: 'Something went wrong.',
    reportIt: 'Report it',
    copied: 'Report copied',
    copyFailed: "Couldn't copy the report. Select the text in the preview and copy it yourself.",
    mailFailed: (to) =>
      `Couldn't open your email program. The report is on your clipboard; send it to ${to}.`,
    mailAndCopyFailed: (to) =>
      "Couldn't open your email program or copy the report. " +
      `Select the text in the preview, copy it and send it to ${to}.`,
    openingWhole: 'Opening your email with the report filled in…',
    openingShort: 'Opening your email… the full report is on your clipboard. Paste it in.',
    openingShortNotCopied:
      "Opening your email… the full report couldn't be copied: " +
      'select the text in the preview, copy it and paste it in.',
    noWindow: (to) => `If no email window opened, use "Copy the report" and send it to ${to}`,
  };

  const CHECKS = [
    {
      key: 'encoder',
      label: 'Include the encoder’s error message',
      note: (s) => (s.encoder ? 'from the last failed render' : 'none this session'),
    },
    {
      key: 'errors',
      label: 'Include recent app errors',
      note: (s) => (s.errors.length ? `${s.errors.length} captured` : 'none captured'),
    },
    { key: 'activity', label: 'Include recent activity', note: () => 'the last few things you did' },
    {
      key: 'names',
      label: 'Include my file and folder names',
      note: () => 'only if you’re happy for me to see them; they may contain names',
    },
  ];

  // ---- Pure rules ----

  // Cuts by characters, not UTF-16 units, so no half of a surrogate pair is left behind.
  function cut(text, n) {
    const chars = Array.from(text);
    return chars.length > n ? chars.slice(0, n).join('') : text;
  }

  function textOf(value) {
    if (typeof value === 'string') return value;
    if (value === null || value === undefined) return '';
    try {
      return String(value);
    } catch (_) {
      return '';
    }
  }

  function isBenign(message) {
    return /ResizeObserver loop/i.test(message) || /Script error\.?$/i.test(message);
  }

  function redact(text) {
    return textOf(text)
      .replace(/\/Users\/[^/\s'"]+/g, '/Users/…')
      .replace(/\/home\/[^/\s'"]+/g, '/home/…')
      .replace(/([a-z]:[\\/]users[\\/])[^\\/\s'"]+/gi, '$1…');
  }

  function stampOf(ms) {
    return new Date(ms).toISOString().slice(0, 19).replace('T', ' ');
  }

  // A record for an error, or null when it is not kept.
  function errorRecord(message, where, stack, stamp) {
    const msg = textOf(message).trim();
    if (msg === '' || isBenign(msg)) return null;
    const lines = textOf(stack).split(/\r?\n/).slice(0, 4);
    return {
      t: stamp,
      msg: cut(msg, 300),
      where: textOf(where),
      stack: cut(lines.join(' | '), 400),
    };
  }

  function appendCapped(list, item, max) {
    const next = list.concat([item]);
    return next.length > max ? next.slice(next.length - max) : next;
  }

  // The stored list as records, whatever was stored: anything unusable gives fewer records.
  function parseStoredErrors(raw) {
    if (typeof raw !== 'string') return [];
    let value;
    try {
      value = JSON.parse(raw);
    } catch (_) {
      return [];
    }
    if (!Array.isArray(value)) return [];
    const records = [];
    for (const item of value) {
      if (item === null || typeof item !== 'object' || Array.isArray(item)) continue;
      const msg = cut(textOf(item.msg), 300);
      if (msg === '') continue;
      records.push({
        t: cut(textOf(item.t), 19),
        msg,
        where: cut(textOf(item.where), 300),
        stack: cut(textOf(item.stack), 400),
      });
    }
    return records.slice(-MAX_ERR);
  }

  function whereOf(filename, line) {
    const file = textOf(filename);
    if (file === '') return '';
    return `${file.split('/').pop()}:${line || 0}`;
  }

  function rejectionMessage(reason) {
    const own = reason !== null && typeof reason === 'object' ? reason.message : undefined;
    let text;
    if (own !== undefined && own !== null && own !== '') text = textOf(own);
    else if (reason === null || reason === undefined) text = String(reason);
    else text = textOf(reason);
    return 'Unhandled promise rejection: ' + text;
  }

  function urlLimitOf(platform) {
    return textOf(platform).includes('Win') ? 1900 : 8000;
  }

  function kindOf(type) {
    return type === 'idea' ? 'Idea' : 'Bug';
  }

  function fixed(value, digits) {
    const n = Number(value);
    return Number.isFinite(n) ? n.toFixed(digits) : '?';
  }

  function shotLine(info, index, names) {
    const i = info || {};
    let line;
    let path;
    if (i.mode === 'video') {
      line =
        `video ${i.width}x${i.height}, ${fixed(i.fpsNum / i.fpsDen, 3)} fps, ${fixed(i.duration, 1)} s` +
        (i.hasAudio ? ', sound' : '');
      path = textOf(i.firstFrame);
    } else if (i.mode === 'slideshow') {
      const count = i.count;
      line =
        `slideshow of ${count} picture${count === 1 ? '' : 's'}, ${i.width}x${i.height}, ` +
        `${Number(i.hold)} s each` +
        (i.sizeMismatch ? ' (sizes differ)' : '');
      path = (Array.isArray(i.files) ? i.files : []).map(textOf).join(', ');
    } else {
      line =
        `sequence ${i.count} frames (${i.start}-${i.end}` +
        (i.missing > 0 ? `, ${i.missing} missing` : '') +
        `), ${i.width}x${i.height}, .${i.ext}`;
      const hashes = '#'.repeat(Math.max(0, Number(i.pad) || 0));
      path = `${textOf(i.dir)}/${textOf(i.prefix)}${hashes}.${textOf(i.ext)}`;
    }
    return `  ${index + 1}. ${line}` + (names ? ` · ${redact(path)}` : '');
  }

  function settingsLine(s) {
    const noSound = s.audioSeconds === null || s.audioSeconds === undefined;
    const sound = noSound ? 'no' : `yes, ${fixed(s.audioSeconds, 1)} s`;
    let choice = 'n/a or not asked';
    if (s.retimeChoice === true) choice = 're-timed';
    else if (s.retimeChoice === false) choice = 'kept';
    return (
      `Settings: ${s.rate} · size ${s.size} · quality ${s.qualityLabel} (CRF ${s.crf}) · ` +
      `soundtrack ${sound} · 360 ${s.sphere ? 'on' : 'off'} · clip frame rates ${choice}`
    );
  }

  // The report text. opts: type, text, errors, encoder, activity, names.
  // snap: stamp, version, platform, language, userAgent, width, height, view,
  // main ({shots, settings} or null), errors, encoder, acts.
  function reportText(opts, snap) {
    const lines = [
      '=== STILLREEL REPORT ===',
      `Type: ${kindOf(opts.type)}`,
      `Time: ${snap.stamp}`,
      `Version: ${snap.version}`,
      `Platform: ${snap.platform || '?'} · ${snap.language || '?'}`,
      `Engine: ${cut(textOf(snap.userAgent).replace(/\s+/g, ' '), 160)}`,
      `Window: ${snap.width}x${snap.height} · Screen: ${snap.view || '?'}`,
    ];
    const shots = snap.main && Array.isArray(snap.main.shots) ? snap.main.shots : [];
    if (shots.length === 0) {
      lines.push('Shots: none loaded');
    } else {
      lines.push(`Shots: ${shots.length}`);
      shots.forEach((info, i) => lines.push(shotLine(info, i, !!opts.names)));
      lines.push(settingsLine(snap.main.settings || {}));
    }
    lines.push('', opts.type === 'idea' ? '--- Idea ---' : '--- What happened ---');
    // Only an untouched field says so; typed white space leaves the line empty.
    const typed = textOf(opts.text);
    lines.push(typed === '' ? '(no description)' : typed.trim());
    if (opts.encoder && snap.encoder) {
      const chars = Array.from(snap.encoder);
      lines.push('', '--- Encoder message (last failed render) ---', chars.slice(-700).join(''));
    }
    if (opts.errors && snap.errors.length) {
      lines.push('', `--- Recent errors (${snap.errors.length}) ---`);
      for (const e of snap.errors.slice(-8)) {
        lines.push(
          `${e.t}  ${redact(e.msg)}` +
            (e.where ? `  @${e.where}` : '') +
            (e.stack ? `\n    ${redact(e.stack)}` : '')
        );
      }
    }
    if (opts.activity && snap.acts.length) {
      lines.push('', '--- Recent activity ---', ...snap.acts);
    }
    lines.push('=== END REPORT ===');
    return lines.join('\n');
  }

  function subjectOf(type, version, text) {
    const summary = cut(textOf(text).replace(/\s+/g, ' ').trim(), 55) || 'no description';
    return `${TAG}[${kindOf(type)}] v${version} — ${summary}`;
  }

  // encodeURIComponent refuses lone surrogates; they become U+FFFD first.
  const LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g;
  function encodeComponent(text) {
    return encodeURIComponent(textOf(text).replace(LONE_SURROGATE, '\uFFFD'));
  }

  function mailLink(to, subject, body) {
    return `mailto:${to}?subject=${encodeComponent(subject)}&body=${encodeComponent(body)}`;
  }

  function crlf(text) {
    return text.replace(/\r?\n/g, '\r\n');
  }

  // The mail body for a report: whole when the link fits, else shortened (the whole report then
  // goes onto the clipboard). Returns {body, link, shortened}.
  function mailFor(opts, snap, report, to) {
    const subject = subjectOf(opts.type, snap.version, opts.text);
    const full = crlf(report);
    const fullLink = mailLink(to, subject, full);
    if (fullLink.length <= urlLimitOf(snap.platform)) return { body: full, link: fullLink, shortened: false };
    const description = textOf(opts.text).trim() || '(no description)';
    const lines = [
      opts.type === 'idea' ? 'IDEA' : 'BUG',
      Array.from(description).length > 700 ? cut(description, 700) + '…' : description,
      '',
      `Version: ${snap.version}`,
      `Platform: ${snap.platform || '?'} · ${snap.language || '?'}`,
    ];
    if (opts.errors && snap.errors.length) {
      lines.push('', 'Latest errors:');
      for (const e of snap.errors.slice(-3)) {
        const msg = redact(e.msg);
        lines.push('- ' + (Array.from(msg).length > 140 ? cut(msg, 140) + '…' : msg));
      }
    }
    const key = textOf(snap.platform).includes('Mac') ? 'Cmd' : 'Ctrl';
    lines.push('', `(The full report is on your clipboard. Paste it here with ${key}+V)`, '');
    const body = crlf(lines.join('\n'));
    return { body, link: mailLink(to, subject, body), shortened: true };
  }

  const rules = {
    TAG,
    MAX_ERR,
    MAX_ACT,
    TEXT,
    cut,
    isBenign,
    redact,
    stampOf,
    errorRecord,
    appendCapped,
    parseStoredErrors,
    whereOf,
    rejectionMessage,
    urlLimitOf,
    shotLine,
    settingsLine,
    reportText,
    subjectOf,
    mailLink,
    mailFor,
  };

  if (typeof window === 'undefined' || typeof document === 'undefined') return rules;

  // ---- The page ----

  const shell = window.__stillreel || null;
  const config = (shell && shell.config) || {};
  const TO = typeof config.supportEmail === 'string' ? config.supportEmail : '';

  function storage() {
    try {
      return window.localStorage;
    } catch (_) {
      return null;
    }
  }

  function readStored(key) {
    try {
      const s = storage();
      return s ? s.getItem(key) : null;
    } catch (_) {
      return null;
    }
  }

  function writeStored(key, value) {
    try {
      const s = storage();
      if (s) s.setItem(key, value);
    } catch (_) {
      // The list then lives in memory only.
    }
  }

  const kept = {
    errors: parseStoredErrors(readStored(ERRORS_KEY)),
    acts: [],
    encoder: '',
    version: 'dev',
    toastedAt: 0,
  };
  let dialog = null;

  function showBanner(text, action) {
    for (const old of document.querySelectorAll('.upd-banner')) old.remove();
    const banner = document.createElement('div');
    banner.className = 'upd-banner';
    banner.setAttribute('role', 'status');
    const message = document.createElement('span');
    message.textContent = text;
    banner.append(message);
    if (action) {
      const go = button('primary-sm', action.label, () => {
        banner.remove();
        action.run();
      });
      banner.append(go);
    }
    banner.append(button('link', '✕', () => banner.remove()));
    document.body.append(banner);
    setTimeout(() => banner.remove(), BANNER_MS);
  }

  function button(className, label, onClick) {
    const b = document.createElement('button');
    b.type = 'button';
    if (className) b.className = className;
    b.textContent = label;
    b.addEventListener('click', onClick);
    return b;
  }

  function noteError(message, where, stack) {
    const record = errorRecord(message, where, stack, stampOf(Date.now()));
    if (!record) return;
    kept.errors = appendCapped(kept.errors, record, MAX_ERR);
    writeStored(ERRORS_KEY, JSON.stringify(kept.errors));
    const now = Date.now();
    if (now - kept.toastedAt > OFFER_GAP_MS) {
      kept.toastedAt = now;
      showBanner(TEXT.wrong, { label: TEXT.reportIt, run: () => open('bug') });
    }
  }

  function act(message) {
    kept.acts = appendCapped(kept.acts, `${stampOf(Date.now()).slice(11)}  ${textOf(message)}`, MAX_ACT);
  }

  function noteEncoder(text) {
    kept.encoder = redact(textOf(text)).trim();
  }

  // What the main script holds, read through what it offers; null without it.
  function mainState() {
    const main = window.Stillreel;
    if (!main || typeof main.reportState !== 'function') return null;
    try {
      return main.reportState();
    } catch (_) {
      return null;
    }
  }

  function snapshot() {
    const nav = window.navigator || {};
    return {
      stamp: stampOf(Date.now()),
      version: kept.version,
      platform: textOf(nav.platform),
      language: textOf(nav.language),
      userAgent: textOf(nav.userAgent),
      width: window.innerWidth,
      height: window.innerHeight,
      view: document.body ? textOf(document.body.getAttribute('data-view')) : '',
      main: mainState(),
      errors: kept.errors,
      encoder: kept.encoder,
      acts: kept.acts,
    };
  }

  function build(opts) {
    return reportText(opts || {}, snapshot());
  }

  // Clipboard first; the page's copy command through a hidden text area when that fails.
  async function copyText(text) {
    try {
      if (navigator.clipboard && typeof navigator.clipboard.writeText === 'function') {
        await navigator.clipboard.writeText(text);
        return true;
      }
    } catch (_) {
      // Fall through to the copy command.
    }
    const before = document.activeElement;
    const area = document.createElement('textarea');
    area.value = text;
    area.setAttribute('readonly', '');
    area.style.position = 'fixed';
    area.style.top = '0';
    area.style.left = '0';
    area.style.opacity = '0';
    // The page turns selection off; the area must be selectable for the copy command.
    area.style.userSelect = 'text';
    area.style.webkitUserSelect = 'text';
    document.body.append(area);
    let ok = false;
    try {
      area.select();
      ok = document.execCommand('copy') === true;
    } catch (_) {
      ok = false;
    }
    area.remove();
    if (before && typeof before.focus === 'function' && document.contains(before)) before.focus();
    return ok;
  }

  function openMail(link) {
    if (!shell || typeof shell.openUrl !== 'function') return Promise.reject(new Error('no shell'));
    try {
      return Promise.resolve(shell.openUrl(link));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  function el(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  // Shift+Tab can arrive without a key name (a keymap without a back-tab symbol): the key's place tells.
  function isTab(e) {
    return e.key === 'Tab' || e.code === 'Tab';
  }

  // Tab and Shift+Tab go round the card's controls, then a banner's, and never leave them.
  function cycleFocus(card, e) {
    const stops = [card, ...document.querySelectorAll('.upd-banner')]
      .flatMap((box) => Array.from(box.querySelectorAll('button, input, textarea, select, a[href], [tabindex]')))
      .filter((n) => n.tabIndex >= 0 && !n.disabled && n.getClientRects().length > 0);
    e.preventDefault();
    if (!stops.length) return;
    const at = stops.indexOf(document.activeElement);
    const step = e.shiftKey ? -1 : 1;
    const next = at < 0 ? (e.shiftKey ? stops.length - 1 : 0) : (at + step + stops.length) % stops.length;
    stops[next].focus();
  }

  // The page under the dialog is made inert, except banners and the spoken line, which must still be heard.
  function makeInert(modal) {
    const under = Array.from(document.body.children).filter(
      (n) => n !== modal && n.tagName !== 'SCRIPT' && !n.inert && !n.matches('.upd-banner, [aria-live]')
    );
    for (const n of under) n.inert = true;
    return () => {
      for (const n of under) n.inert = false;
    };
  }

  function canFocus(node) {
    return (
      !!node &&
      node !== document.body &&
      node.isConnected &&
      !node.disabled &&
      typeof node.focus === 'function' &&
      node.getClientRects().length > 0
    );
  }

  function open(kind) {
    if (dialog || document.querySelector('.modal')) return;
    const opts = {
      type: kind === 'idea' ? 'idea' : 'bug',
      text: '',
      errors: kept.errors.length > 0,
      encoder: kept.encoder !== '',
      activity: false,
      names: false,
    };
    const before = document.activeElement;

    const modal = el('div', 'modal');
    const card = el('div', 'modal-card');
    card.setAttribute('role', 'dialog');
    card.setAttribute('aria-modal', 'true');
    card.setAttribute('aria-label', TEXT.title);
    const heading = el('h2', '', TEXT.title);

    const seg = el('div', 'seg');
    const segBug = button('', TEXT.bug, () => setType('bug'));
    const segIdea = button('', TEXT.idea, () => setType('idea'));
    seg.append(segBug, segIdea);

    const label = el('label', 'fb-label');
    const text = el('textarea', 'fb-text');
    text.id = 'fb-text';
    label.htmlFor = text.id;
    // Once "Email it" has refused an empty description, the field is marked while it stays empty.
    let refused = false;
    function markEmpty() {
      const bad = refused && text.value.trim() === '';
      text.classList.toggle('bad', bad);
      if (bad) text.setAttribute('aria-invalid', 'true');
      else text.removeAttribute('aria-invalid');
    }
    text.addEventListener('input', () => {
      opts.text = text.value;
      markEmpty();
      redraw();
    });

    const snap = snapshot();
    const checks = el('div', 'fb-checks');
    for (const c of CHECKS) {
      const row = el('label', 'fb-check');
      const box = el('input');
      box.type = 'checkbox';
      box.checked = !!opts[c.key];
      box.addEventListener('change', () => {
        opts[c.key] = box.checked;
        redraw();
      });
      row.append(box, ' ', el('b', '', c.label), ' — ', el('span', '', c.note(snap)));
      checks.append(row);
    }

    const previewLabel = el('label', '', TEXT.previewLabel);
    const preview = el('textarea', 'fb-prev');
    preview.id = 'fb-prev';
    preview.readOnly = true;
    previewLabel.htmlFor = preview.id;

    const hint = el('p', 'hint', TEXT.hint(TO));
    hint.append(
      button('link', TEXT.copyLink, async () => {
        const ok = await copyText(build(opts));
        showBanner(ok ? TEXT.copied : TEXT.copyFailed);
      })
    );

    const row = el('div', 'modal-actions');
    const send = button('primary-sm', TEXT.send, () => emailIt());
    row.append(button('', TEXT.cancel, () => close()), send);

    card.append(heading, seg, label, text, checks, previewLabel, preview, hint, row);
    modal.append(card);

    function setType(type) {
      opts.type = type;
      redraw();
    }

    function redraw() {
      for (const [b, type] of [
        [segBug, 'bug'],
        [segIdea, 'idea'],
      ]) {
        b.classList.toggle('on', opts.type === type);
        b.setAttribute('aria-pressed', String(opts.type === type));
      }
      label.textContent = TEXT.label[opts.type];
      text.placeholder = TEXT.placeholder[opts.type];
      preview.value = build(opts);
    }

    function onKey(e) {
      if (e.key === 'Escape') close();
      else if (isTab(e)) cycleFocus(card, e);
    }

    let release = null;
    function close() {
      if (dialog !== modal) return;
      dialog = null;
      document.removeEventListener('keydown', onKey, true);
      release();
      modal.remove();
      // The opener may be gone (a banner's button): the footer's report button stands in.
      const back = canFocus(before) ? before : document.getElementById('report-bug');
      if (canFocus(back)) back.focus();
    }

    let sending = false;
    async function emailIt() {
      if (sending) return;
      if (text.value.trim() === '') {
        refused = true;
        markEmpty();
        text.focus();
        return;
      }
      sending = true;
      try {
        opts.text = text.value;
        const snap = snapshot();
        const report = reportText(opts, snap);
        const mail = mailFor(opts, snap, report, TO);
        let copied = true;
        if (mail.shortened) copied = await copyText(report);
        try {
          await openMail(mail.link);
        } catch (_) {
          if (await copyText(report)) {
            showBanner(TEXT.mailFailed(TO));
            close();
          } else {
            // Nothing may be lost: the dialog stays so the preview can be copied by hand.
            redraw();
            showBanner(TEXT.mailAndCopyFailed(TO));
          }
          return;
        }
        if (mail.shortened && !copied) {
          redraw();
          showBanner(TEXT.openingShortNotCopied);
          return;
        }
        showBanner(mail.shortened ? TEXT.openingShort : TEXT.openingWhole);
        setTimeout(() => showBanner(TEXT.noWindow(TO)), SECOND_BANNER_MS);
        close();
      } finally {
        sending = false;
      }
    }

    dialog = modal;
    redraw();
    document.body.append(modal);
    release = makeInert(modal);
    document.addEventListener('keydown', onKey, true);
    // The focus moves in at once, so no key reaches the page meanwhile; the later call is kept
    // for web views that settle the opening click's focus afterwards.
    text.focus();
    setTimeout(() => {
      if (dialog === modal) text.focus();
    }, FOCUS_DELAY_MS);
  }

  // The capture itself must never throw, whatever was thrown or rejected.
  window.addEventListener('error', (e) => {
    try {
      noteError(e.message, whereOf(e.filename, e.lineno), e.error && e.error.stack);
    } catch (_) {
      // Not recordable.
    }
  });
  window.addEventListener('unhandledrejection', (e) => {
    try {
      const reason = e.reason;
      const stack = reason !== null && typeof reason === 'object' ? reason.stack : '';
      noteError(rejectionMessage(reason), '', stack);
    } catch (_) {
      // Not recordable.
    }
  });

  if (shell && typeof shell.appVersion === 'function') {
    Promise.resolve()
      .then(() => shell.appVersion())
      .then(
        (v) => {
          kept.version = textOf(v) || kept.version;
        },
        () => {}
      );
  }

  for (const [id, kind] of [
    ['report-bug', 'bug'],
    ['report-failed', 'bug'],
    ['suggest', 'idea'],
  ]) {
    const node = document.getElementById(id);
    if (node) node.addEventListener('click', () => open(kind));
  }

  return Object.assign(rules, { TO, open, act, noteError, noteEncoder, build });
})();

if (typeof module !== 'undefined' && module.exports) module.exports = Feedback;
