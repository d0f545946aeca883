'use strict';
// Stillreel's main script: the page's state and tables, the rules that turn shots and choices into
// what the settings view shows, the flows that talk to the native side, the shot rows and the
// page's own drop-downs. The rules are pure (time, language and collation come in as arguments) so
// Node can test them; the page part runs only in a window, with or without the shell object.
var Stillreel = (function () {
  // ---- Tables ----

  const QUALITY = [
    { label: 'Draft', crf: 28, hint: 'Small file. Fine for a quick check, but compression will be visible.' },
    { label: 'Good', crf: 23, hint: 'Good for sharing and uploading when file size matters.' },
    { label: 'High', crf: 19, hint: 'Looks clean for most work. Recommended for submissions.' },
    { label: 'Very high', crf: 16, hint: 'Larger file, very hard to tell from the original frames.' },
    { label: 'Maximum', crf: 12, hint: 'Largest file. Use if you plan to edit the video further.' },
  ];

  const SIZES = [
    { id: 'src', label: 'Same as the first shot' },
    { id: '2160', label: '4K (2160p)' },
    { id: '1080', label: 'HD (1080p)' },
    { id: '720', label: '720p' },
    { id: '480', label: '480p' },
  ];

  const SIZES360 = [
    { id: 'src', label: 'Same as the first shot' },
    { id: '360-7680', label: '8K 360', width: 7680, height: 3840 },
    { id: '360-5760', label: '6K 360', width: 5760, height: 2880 },
    { id: '360-3840', label: '4K 360', width: 3840, height: 1920 },
    { id: '360-2880', label: '2.8K 360', width: 2880, height: 1440 },
  ];

  // The frame-rate list at load, [value, text]; index.html holds the same options.
  const FPS_OPTIONS = [
    ['1/1', '1 fps'],
    ['2/1', '2 fps'],
    ['4/1', '4 fps'],
    ['8/1', '8 fps'],
    ['12/1', '12 fps'],
    ['15/1', '15 fps'],
    ['24000/1001', '23.976 fps'],
    ['24/1', '24 fps'],
    ['25/1', '25 fps'],
    ['30000/1001', '29.97 fps'],
    ['30/1', '30 fps'],
    ['50/1', '50 fps'],
    ['60/1', '60 fps'],
  ];

  const VIDEO_EXTS = ['mp4', 'm4v', 'mov', 'avi', 'mkv', 'webm'];
  const IMAGE_EXTS = ['png', 'jpg', 'jpeg', 'tif', 'tiff', 'tga'];
  const AUDIO_EXTS = ['wav', 'mp3', 'm4a', 'aac', 'aif', 'aiff', 'flac', 'ogg', 'opus'];

  const ADVANCED_KEY = 'srl.advanced';
  const BANNER_MS = 12000;
  // 4096 × 2304: about where H.264 players stop coping.
  const HUGE_PIXELS = 4096 * 2304;
  const HOLD_DEFAULT = 3;
  const HOLD_MIN = 0.5;
  const HOLD_MAX = 60;

  const TEXT = {
    hintOne:
      'To join several shots into one video, drop more files onto this window, or use “Add pictures or videos…”.',
    hintMany:
      'Drag the ⋮⋮ handle to put the shots in order, or use the arrows. Drop more files onto this window to add them.',
    noAudio: 'No audio. You can also drop an audio file onto this window.',
    noAudioClips:
      'No soundtrack: your video clips keep their own sound, and other shots are silent. You can also drop an audio file onto this window.',
    replaces: 'The soundtrack replaces the sound in your video clips.',
    starting: 'Starting…',
    encoderStopped: 'The encoder stopped unexpectedly.',
    pictures: 'Order of the pictures',
    grip: 'Drag to reorder',
    hold: 'Seconds per picture',
    holdAfter: ' s each',
    up: 'Move up',
    down: 'Move down',
    remove: 'Remove this shot',
    removeName: 'Remove',
    filterMedia: 'Pictures and videos',
    filterAudio: 'Audio',
    filterMp4: 'MP4 video',
    question: 'Different frame rates',
    cancel: 'Cancel',
    keep: 'Keep their frames (timing will be off)',
    noShell: "The app's native side isn't available.",
    done: 'Your video is ready.',
    failed: 'Something went wrong:',
    cancelled: 'The video was cancelled.',
  };

  // ---- Small rules ----

  function textOf(value) {
    return value === null || value === undefined ? '' : String(value);
  }

  // The text after a path's last "/" or backslash.
  function baseName(p) {
    const s = textOf(p);
    return s.slice(Math.max(s.lastIndexOf('/'), s.lastIndexOf('\\')) + 1);
  }

  // "n/d" as numerator, denominator and rate.
  function parseRate(value) {
    const [a, b] = textOf(value).split('/');
    const n = Number(a);
    const d = b === undefined ? 1 : Number(b);
    return { n, d, f: n / d };
  }

  function fpsLabel(rate) {
    return `${Math.round(rate * 1000) / 1000} fps`;
  }

  function even(n) {
    return n % 2 === 0 ? n : n + 1;
  }

  function shortPath(p) {
    const chars = Array.from(textOf(p));
    return chars.length <= 46 ? chars.join('') : '…' + chars.slice(-45).join('');
  }

  // One decimal; a length that can't be worked out (a rate of 0) shows as "?".
  function fmt1(x) {
    return Number.isFinite(x) ? x.toFixed(1) : '?';
  }

  function plural(k, one, many) {
    return k === 1 ? one : many;
  }

  function clipPath(info) {
    return Array.isArray(info.files) && info.files.length ? info.files[0] : textOf(info.firstFrame);
  }

  function ownRate(info) {
    return info.fpsNum / info.fpsDen;
  }

  // Halves go up (Math.round's rule, without the error of adding 0.5).
  function roundHalfUp(x) {
    return Math.round(x);
  }

  // ---- Frame counts (the native count, but a clip of rate 0 counts 1 frame when kept) ----

  function cellFrames(info, f, retimeChoice) {
    let frames;
    if (info.mode === 'slideshow') {
      frames = roundHalfUp(info.count * info.hold * f);
    } else if (info.mode === 'video') {
      const rate = retimeChoice === false && info.fpsDen !== 0 ? ownRate(info) : f;
      frames = roundHalfUp(info.duration * rate);
    } else {
      frames = info.end - info.start + 1;
    }
    return frames >= 1 ? frames : 1;
  }

  function cellSeconds(info, f, retimeChoice) {
    return cellFrames(info, f, retimeChoice) / f;
  }

  function totalSeconds(infos, f, retimeChoice) {
    return infos.reduce((sum, info) => sum + cellSeconds(info, f, retimeChoice), 0);
  }

  function fpsMismatch(info, f) {
    return info.mode === 'video' && info.fpsDen > 0 && Math.abs(ownRate(info) - f) > 0.01;
  }

  function hasClipAudio(infos) {
    return infos.some((info) => info.mode === 'video' && !!info.hasAudio);
  }

  function hugeCell(infos, sphereOn) {
    if (sphereOn) return null;
    return infos.find((info) => info.width * info.height > HUGE_PIXELS) || null;
  }

  // ---- Sizes ----

  function targetSize(id, first) {
    const w0 = Number(first && first.width) || 0;
    const h0 = Number(first && first.height) || 0;
    if (id === 'src') return { width: even(w0), height: even(h0) };
    const fixed = SIZES360.find((s) => s.id === id && s.id !== 'src');
    if (fixed) return { width: fixed.width, height: fixed.height };
    const h = Number(id);
    const w = roundHalfUp((w0 * h) / h0);
    return { width: Number.isFinite(w) ? even(w) : 0, height: h };
  }

  function sizeOptions(sphereOn, first) {
    return (sphereOn ? SIZES360 : SIZES).map((s) => {
      const { width, height } = targetSize(s.id, first);
      const text = s.id === 'src' ? `${s.label} (${width} × ${height})` : `${s.label} — ${width} × ${height}`;
      return { value: s.id, text };
    });
  }

  // The size rebuildSizes chooses, and whether the large-picture rule chose it.
  function chooseSize({ sphereOn, first, huge, sizeTouched, remembered, values }) {
    if (sizeTouched && values.includes(remembered)) return { value: remembered, autoSized: false };
    if (sphereOn) {
      const twoToOne = first && Math.abs(first.width / first.height - 2) < 0.02;
      return { value: twoToOne ? 'src' : '360-3840', autoSized: false };
    }
    return huge ? { value: '1080', autoSized: true } : { value: 'src', autoSized: false };
  }

  // Where setFps puts a rate missing from the list: before the first faster one; -1 when present.
  function fpsInsertIndex(values, n, d) {
    const value = `${n}/${d}`;
    if (values.includes(value)) return -1;
    const rate = n / d;
    const at = values.findIndex((v) => parseRate(v).f > rate);
    return at < 0 ? values.length : at;
  }

  // What updateOutputDefault does: {path} to take as is, {dir, base} to ask suggest_output, or null.
  function outputRequest(infos, sphereOn) {
    if (!infos.length) return null;
    if (infos.length === 1 && !sphereOn) return { path: textOf(infos[0].defaultOutput) };
    let base;
    if (infos.length === 1) {
      const name = baseName(infos[0].defaultOutput);
      base = / \(\d+\)\.mp4$/i.test(name) ? name.replace(/ \(\d+\)\.mp4$/i, '') : name.replace(/\.mp4$/i, '');
    } else {
      base = 'Combined';
    }
    if (sphereOn) base += '_360';
    return { dir: textOf(infos[0].dir), base };
  }

  // ---- Notes ----

  function fpsNoteText(infos, f, retimeChoice) {
    const odd = infos.filter((info) => fpsMismatch(info, f));
    if (!odd.length) return '';
    const fl = fpsLabel(f);
    const names = odd.map((info) => `${baseName(clipPath(info))} (${fpsLabel(ownRate(info))})`).join(', ');
    let ending;
    if (retimeChoice === true) {
      ending = `They will be re-timed to ${fl}: frames are repeated or dropped so they keep their real speed.`;
    } else if (retimeChoice === false) {
      ending = 'Their frames will be used as they are, so they will play faster or slower than they should.';
    } else {
      ending = `When you make the video you'll be asked whether to re-time them to ${fl}.`;
    }
    const lead = odd.length === 1 ? "A video clip isn't" : `${odd.length} video clips aren't`;
    return `${lead} ${fl}: ${names}. ${ending}`;
  }

  function lengthNoteText(infos, f, retimeChoice) {
    if (infos.length !== 1) return '';
    const info = infos[0];
    if (info.mode === 'video' || info.mode === 'slideshow') return '';
    if (!(totalSeconds(infos, f, retimeChoice) < 3)) return '';
    const seconds = fmt1(cellFrames(info, f, retimeChoice) / f);
    return (
      `This video will only be ${seconds} seconds long (${info.count} frames at ${fpsLabel(f)}), ` +
      'so each picture is on screen for a fraction of a second. If these are still pictures for a ' +
      'slideshow, choose a lower frame rate: at 1 fps each picture stays up for 1 second.'
    );
  }

  function sizeNoteText(infos, size) {
    const { width: w, height: h } = size;
    const k = infos.filter((info) => info.width < w && info.height < h).length;
    if (!k) return '';
    return (
      `${plural(k, 'A shot is', `${k} shots are`)} smaller than the ${w} × ${h} video, so ` +
      `${plural(k, 'it', 'they')} will be enlarged: bigger, but not sharper. For a sharp ${w} × ${h} ` +
      'video, make your pictures or frames at that size to begin with.'
    );
  }

  // The large-picture note: {text, kind} ('' for the plain look, 'info'), or null when hidden.
  function bigNote(infos, sphereOn, sizeValue, autoSized) {
    const huge = hugeCell(infos, sphereOn);
    if (!huge) return null;
    const dims = `${huge.width} × ${huge.height}`;
    if (sizeValue === 'src') {
      return {
        text:
          `Your pictures are ${dims}, bigger than 4K. Video this large often won't play smoothly, or at ` +
          'all, on many computers, phones and online players. HD (1080p) is the safe choice.',
        kind: '',
      };
    }
    if (autoSized && sizeValue === '1080') {
      return {
        text:
          `Your pictures are ${dims}, bigger than 4K, so the video size has been set to HD (1080p) so it ` +
          'plays everywhere. You can change it above.',
        kind: 'info',
      };
    }
    return null;
  }

  // The soundtrack line and note: {name, note}.
  function audioTexts(audio, infos, f, retimeChoice) {
    const clipAudio = hasClipAudio(infos);
    if (!audio) return { name: clipAudio ? TEXT.noAudioClips : TEXT.noAudio, note: '' };
    const d = Number(audio.duration);
    const name = `${baseName(audio.path)} · ${fmt1(d)} s`;
    if (!infos.length) return { name, note: '' };
    const v = totalSeconds(infos, f, retimeChoice);
    const parts = [];
    if (clipAudio) parts.push(TEXT.replaces);
    if (d > v + 0.05) {
      parts.push(`The audio (${fmt1(d)} s) is longer than the video (${fmt1(v)} s), so it will be cut off where the video ends.`);
    } else if (d < v - 0.05) {
      parts.push(
        `The audio (${fmt1(d)} s) is shorter than the video (${fmt1(v)} s). It starts at the beginning and the rest of the video will be silent.`
      );
    }
    return { name, note: parts.join(' ') };
  }

  function sphereNoteText(infos, sphereOn) {
    if (!sphereOn || !infos.length) return '';
    const k = infos.filter((info) => !(Math.abs(info.width / info.height - 2) <= 0.02)).length;
    if (!k) return '';
    return (
      `360° video must be 2:1 (like 3840 × 1920). ${plural(k, "One shot isn't", `${k} shots aren't`)} 2:1, ` +
      `so ${plural(k, 'it', 'they')} will be stretched to fill the frame. If ${plural(k, "it isn't", "they aren't")} ` +
      'an equirectangular render, turn 360° off.'
    );
  }

  function shotsTitle(k) {
    return k === 1 ? 'Shot' : `Shots (${k})`;
  }

  function shotsHint(k) {
    return k < 2 ? TEXT.hintOne : TEXT.hintMany;
  }

  function totalLine(seconds) {
    return `${fmt1(seconds)} seconds in total`;
  }

  // ---- Row texts ----

  function labelOf(info) {
    if (info.mode === 'video') return baseName(clipPath(info));
    if (info.mode === 'slideshow') {
      const files = Array.isArray(info.files) ? info.files : [];
      if (files.length <= 1) return baseName(files.length ? files[0] : info.firstFrame);
      return `Slideshow · ${baseName(info.dir) || 'pictures'}`;
    }
    // pad is 1 to 18 from the native side; the cap keeps a bogus value from hanging the page.
    const pad = Math.min(Math.max(0, Math.floor(Number(info.pad)) || 0), 64);
    return `${textOf(info.prefix)}${'#'.repeat(pad)}.${textOf(info.ext)}`;
  }

  function detailOf(info, f, retimeChoice) {
    const secs = `${fmt1(cellSeconds(info, f, retimeChoice))} s`;
    const dims = `${info.width} × ${info.height}`;
    if (info.mode === 'video') {
      return `Video · ${dims} · ${fpsLabel(ownRate(info))} · ${secs}` + (info.hasAudio ? ' · has sound' : '');
    }
    if (info.mode === 'slideshow') return `${info.count} picture${info.count === 1 ? '' : 's'} · ${dims} · ${secs}`;
    return `${info.count} frames · ${dims} · ${secs}`;
  }

  function rowWarnings(info, f) {
    const lines = [];
    const sequence = info.mode !== 'video' && info.mode !== 'slideshow';
    if (sequence && info.missing > 0) {
      lines.push(`${info.missing} missing frame${info.missing > 1 ? 's' : ''}; the previous frame is held`);
    }
    if (info.sizeMismatch) {
      lines.push(
        info.mode === 'slideshow'
          ? 'pictures differ in size; each is fitted without stretching'
          : 'some frames differ in size; they are resized to match the first'
      );
    }
    if (info.otherSequences > 0) lines.push('the folder has other sequences; only the longest is used');
    if (fpsMismatch(info, f)) lines.push(`${fpsLabel(ownRate(info))}, not ${fpsLabel(f)}`);
    return lines;
  }

  // ---- Reordering ----

  // The list with one item moved, or null when the move is out of range or goes nowhere.
  function moveItem(list, from, to) {
    if (from === to || from < 0 || to < 0 || from >= list.length || to >= list.length) return null;
    const next = list.slice();
    const [item] = next.splice(from, 1);
    next.splice(to, 0, item);
    return next;
  }

  function sortKey(info) {
    if (info.mode === 'video') return baseName(clipPath(info));
    return `${baseName(info.dir)} ${textOf(info.prefix)}`;
  }

  // A stable sort by key with the given comparison (the page passes a numeric, base-letter collator).
  function sortByName(list, keyOf, compare) {
    return list
      .map((item, at) => ({ item, at, key: keyOf(item) }))
      .sort((a, b) => compare(a.key, b.key) || a.at - b.at)
      .map((x) => x.item);
  }

  function sanitiseHold(value) {
    const s = textOf(value).trim();
    const n = s === '' ? NaN : Number(s);
    if (!Number.isFinite(n) || n === 0) return HOLD_DEFAULT;
    return Math.min(HOLD_MAX, Math.max(HOLD_MIN, n));
  }

  // Where a dragged row lands: halves go towards the end of the list.
  function dragTarget(i, dy, pitch, count) {
    if (!(pitch > 0) || !Number.isFinite(dy)) return i;
    const t = roundHalfUp(i + dy / pitch);
    return Math.min(Math.max(t, 0), count - 1);
  }

  // How far row r moves while row i is dragged to t.
  function rowShift(r, i, t, height) {
    if (t > i && r > i && r <= t) return -height;
    if (t < i && r >= t && r < i) return height;
    return 0;
  }

  // ---- Flows ----

  function isAudioPath(p) {
    const s = textOf(p);
    const dot = s.lastIndexOf('.');
    return AUDIO_EXTS.includes((dot < 0 ? s : s.slice(dot + 1)).toLowerCase());
  }

  function saveName(p) {
    const s = textOf(p);
    return /\.mp4$/i.test(s) ? s : s + '.mp4';
  }

  // The start_render options, exactly ten keys in this order.
  function buildOpts({ infos, rate, crf, size, output, audioPath, retimeChoice, spherical }) {
    return {
      cells: infos,
      fpsNum: rate.n,
      fpsDen: rate.d,
      crf,
      outWidth: size.width,
      outHeight: size.height,
      output,
      audio: audioPath ? audioPath : null,
      retime: retimeChoice !== false,
      spherical: !!spherical,
    };
  }

  function progressPercent(frame, total) {
    const p = Math.round((Number(frame) / Number(total)) * 100);
    return Number.isNaN(p) || p < 0 ? 0 : Math.min(100, p);
  }

  function addedActivity(infos) {
    const n = infos.length;
    return `Added ${n} shot${n === 1 ? '' : 's'} (${infos.map((i) => i.mode).join(', ')})`;
  }

  function skippedText(skipped) {
    return 'Skipped: ' + skipped.map(textOf).join(' ');
  }

  function questionTexts(infos, f) {
    const fl = fpsLabel(f);
    return {
      heading: TEXT.question,
      intro: `The finished video is ${fl}, but ${infos.length === 1 ? "this clip isn't" : "these clips aren't"}:`,
      items: infos.map((info) => `${baseName(clipPath(info))}: ${fpsLabel(ownRate(info))}`),
      hint:
        "Re-timing repeats (or drops) frames so each clip keeps its real speed and length. If you keep the clips' " +
        `frames as they are, every frame is used once at ${fl}, so those clips will play faster or slower than ` +
        'they should. Mixing frame rates is best avoided.',
      cancel: TEXT.cancel,
      keep: TEXT.keep,
      retime: `Re-time to ${fl}`,
    };
  }

  const rules = {
    QUALITY,
    SIZES,
    SIZES360,
    FPS_OPTIONS,
    VIDEO_EXTS,
    IMAGE_EXTS,
    AUDIO_EXTS,
    ADVANCED_KEY,
    TEXT,
    baseName,
    parseRate,
    fpsLabel,
    even,
    shortPath,
    fmt1,
    cellFrames,
    cellSeconds,
    totalSeconds,
    fpsMismatch,
    hasClipAudio,
    hugeCell,
    targetSize,
    sizeOptions,
    chooseSize,
    fpsInsertIndex,
    outputRequest,
    fpsNoteText,
    lengthNoteText,
    sizeNoteText,
    bigNote,
    audioTexts,
    sphereNoteText,
    shotsTitle,
    shotsHint,
    totalLine,
    labelOf,
    detailOf,
    rowWarnings,
    moveItem,
    sortKey,
    sortByName,
    sanitiseHold,
    dragTarget,
    rowShift,
    isAudioPath,
    saveName,
    buildOpts,
    progressPercent,
    addedActivity,
    skippedText,
    questionTexts,
  };

  if (typeof window === 'undefined' || typeof document === 'undefined') return rules;

  // ---- The page ----

  const shell = window.__stillreel || null;
  const $ = (id) => document.getElementById(id);

  function el(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function button(className, label, onClick) {
    const b = el('button', className, label);
    b.type = 'button';
    if (onClick) b.addEventListener('click', onClick);
    return b;
  }

  const ui = {};
  for (const id of [
    'drop', 'pick-folder', 'pick-file', 'scan-error', 'shots-title', 'sort-name', 'add-files', 'add-folder',
    'clear', 'shots', 'total-line', 'shots-hint', 'fps-note', 'length-note', 'fps', 'size', 'size-note',
    'big-note', 'quality', 'quality-label', 'quality-hint', 'add-audio', 'remove-audio', 'audio-name',
    'audio-note', 'advanced-card', 'sphere', 'sphere-note', 'output', 'change-output', 'render', 'bar-fill',
    'progress', 'progress-text', 'cancel', 'done-path', 'reveal', 'again', 'error-text', 'back', 'advanced',
  ]) {
    ui[id] = $(id);
  }

  // State, one set per page load.
  let cells = [];
  let nextId = 1;
  let audio = null;
  let outputPath = '';
  let outputCustom = false;
  let lastOutput = '';
  // Where the file choosers open: the folder of the last shot added (kept over Start over).
  let lastShotFolder = '';
  let fpsTouched = false;
  let sizeTouched = false;
  let autoSized = false;
  let retimeChoice = null;

  // Answers to calls made before Start over (or before Make another, for the soundtrack) are
  // dropped, so a late answer never brings old shots back.
  let epoch = 0;
  let audioEpoch = 0;
  let outputSeq = 0;
  let starting = false;
  let collator = null;

  // ---- Shell access ----

  function errText(e) {
    if (typeof e === 'string') return e;
    if (e && typeof e.message === 'string') return e.message;
    return textOf(e);
  }

  function invoke(cmd, args) {
    if (!shell || typeof shell.invoke !== 'function') return Promise.reject(TEXT.noShell);
    try {
      return Promise.resolve(shell.invoke(cmd, args));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  function shellCall(name, ...args) {
    if (!shell || typeof shell[name] !== 'function') return Promise.reject(TEXT.noShell);
    try {
      return Promise.resolve(shell[name](...args));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  // The report module is optional: these reach it only when it is there.
  function act(line) {
    const fb = typeof Feedback !== 'undefined' ? Feedback : null;
    if (fb && typeof fb.act === 'function') fb.act(line);
  }

  function noteEncoder(text) {
    const fb = typeof Feedback !== 'undefined' ? Feedback : null;
    if (fb && typeof fb.noteEncoder === 'function') fb.noteEncoder(text);
  }

  // ---- Storage, banner, views ----

  function readStored(key) {
    try {
      return window.localStorage.getItem(key);
    } catch (_) {
      return null;
    }
  }

  function writeStored(key, value) {
    try {
      window.localStorage.setItem(key, value);
    } catch (_) {
      // Not kept; nothing else depends on it.
    }
  }

  function showBanner(text) {
    for (const old of document.querySelectorAll('.upd-banner')) old.remove();
    const banner = el('div', 'upd-banner');
    banner.setAttribute('role', 'status');
    banner.append(el('span', '', text), button('link', '✕', () => banner.remove()));
    document.body.append(banner);
    setTimeout(() => banner.remove(), BANNER_MS);
  }

  // Banners of every script: one that goes (✕, its action, its time, a newer banner) while it has
  // the focus hands it back to where it came from; one that would cover the focused control moves
  // to the window's top edge.
  let lastFocused = null;
  let beforeBanner = null;

  function keepFocusClear() {
    const at = document.activeElement;
    for (const banner of document.querySelectorAll('.upd-banner')) {
      // A banner that has the focus stays put: it may be under the pointer that gave it.
      if (banner.contains(at)) continue;
      banner.classList.remove('at-top');
      if (focusLost()) continue;
      const a = at.getBoundingClientRect();
      const b = banner.getBoundingClientRect();
      const ring = 6;
      const across = a.left - ring < b.right && a.right + ring > b.left;
      if (across && a.top - ring < b.bottom && a.bottom + ring > b.top) banner.classList.add('at-top');
    }
  }

  // The controls Tab stops at inside the given boxes, in order.
  function tabStops(...boxes) {
    return boxes
      .flatMap((box) => Array.from(box.querySelectorAll('button, input, textarea, select, a[href], [tabindex]')))
      .filter((n) => n.tabIndex >= 0 && canFocus(n));
  }

  function bannersChanged(records) {
    const held = (n) => n.classList && n.classList.contains('upd-banner') && n.contains(lastFocused);
    const gone = records.some((r) => Array.from(r.removedNodes).some(held));
    if (gone && focusLost()) {
      const card = document.querySelector('.modal .modal-card');
      if (canFocus(beforeBanner) && (!card || card.contains(beforeBanner))) beforeBanner.focus();
      else if (card) {
        const stop = tabStops(card)[0];
        if (stop) stop.focus();
      } else focusView();
    }
    keepFocusClear();
  }

  document.addEventListener(
    'focusin',
    (e) => {
      const inBanner = !!(e.target.closest && e.target.closest('.upd-banner'));
      if (!inBanner) beforeBanner = e.target;
      lastFocused = e.target;
      keepFocusClear();
    },
    true
  );
  new MutationObserver(bannersChanged).observe(document.body, { childList: true });
  window.addEventListener('resize', keepFocusClear);
  window.addEventListener('scroll', keepFocusClear, { passive: true });

  function view() {
    return document.body.getAttribute('data-view');
  }

  const SECTION_OF = { empty: 'drop', ready: 'settings', rendering: 'rendering', done: 'done', failed: 'failed' };
  // What the keyboard needs first in each view.
  const VIEW_FOCUS = {
    empty: 'pick-folder',
    ready: 'render',
    rendering: 'cancel',
    done: 'reveal',
    failed: 'report-failed',
  };

  function focusLost() {
    const at = document.activeElement;
    return !at || at === document.body || at === document.documentElement;
  }

  function focusView(target) {
    const node = canFocus(target) ? target : $(VIEW_FOCUS[view()]);
    if (canFocus(node)) node.focus();
  }

  // The focus moves only when it would otherwise be lost: it was in the view that goes away, or
  // nowhere. `target` stands in for the view's usual control.
  function setView(name, target) {
    const old = $(SECTION_OF[view()]);
    const lost = old && name !== view() && (focusLost() || old.contains(document.activeElement));
    document.body.setAttribute('data-view', name);
    if (lost) focusView(target);
    keepFocusClear();
  }

  // ---- Spoken messages ----

  // One polite region for what the user is not looking at: the stages of a render and its end.
  // Each message is a new node, so one said twice in a row is said again.
  let lastStage = '';

  function announce(text) {
    const region = $('live');
    if (region) region.replaceChildren(el('div', '', text));
  }

  // "Preparing picture 2 of 9…" is the same stage as picture 1: only a new kind of stage is said.
  function announceStage(text) {
    const kind = text.replace(/\d+/g, '#');
    if (kind === lastStage) return;
    lastStage = kind;
    announce(text);
  }

  function canTakeShots() {
    const v = view();
    return v === 'empty' || v === 'ready';
  }

  function setNote(node, text, kind) {
    node.className = kind ? `note ${kind}` : 'note';
    node.textContent = text;
    node.hidden = !text;
  }

  // The drop zone's line: errors in the error look, information in the plain note look.
  function setScanMessage(text, isInfo) {
    setNote(ui['scan-error'], text, isInfo ? '' : 'error');
  }

  // ---- Reading the settings ----

  const infos = () => cells.map((c) => c.info);
  const firstInfo = () => (cells.length ? cells[0].info : { width: 0, height: 0 });
  const sphere = () => ui.advanced.checked && ui.sphere.checked;
  const projFps = () => parseRate(ui.fps.value);
  const quality = () => QUALITY[Number(ui.quality.value)] || QUALITY[2];

  function selectedText(select) {
    const opt = select.options[select.selectedIndex];
    return opt ? opt.textContent : '';
  }

  // ---- The page's drop-down ----

  const dropdowns = [];

  // The button is a select-only combobox: it keeps the focus, speaks the chosen option as its value
  // and points at the highlighted option, which itself never takes the focus.
  function enhanceSelect(select) {
    const dd = el('div', 'dd');
    const btn = button('dd-btn');
    btn.id = `${select.id}-dd`;
    btn.setAttribute('role', 'combobox');
    btn.setAttribute('aria-haspopup', 'listbox');
    btn.setAttribute('aria-expanded', 'false');
    const label = el('span', 'dd-label');
    const mark = el('span', 'dd-mark', '▾');
    mark.setAttribute('aria-hidden', 'true');
    btn.append(label, mark);
    const menu = el('div', 'dd-menu');
    menu.id = `${select.id}-dd-menu`;
    menu.setAttribute('role', 'listbox');
    // A scrolling box would be a Tab stop of its own; the button keeps the focus instead.
    menu.tabIndex = -1;
    menu.hidden = true;
    btn.setAttribute('aria-controls', menu.id);
    dd.append(btn, menu);
    select.after(dd);
    for (const l of document.querySelectorAll(`label[for="${select.id}"]`)) {
      l.htmlFor = btn.id;
      if (!l.id) l.id = `${select.id}-dd-name`;
      menu.setAttribute('aria-labelledby', l.id);
    }

    let highlighted = null;

    function items() {
      return Array.from(menu.children);
    }

    function markActive() {
      const list = items();
      list.forEach((item, k) => item.classList.toggle('active', k === highlighted));
      const item = menu.hidden ? null : list[highlighted];
      if (item) btn.setAttribute('aria-activedescendant', item.id);
      else btn.removeAttribute('aria-activedescendant');
    }

    function refresh() {
      label.textContent = selectedText(select);
      menu.textContent = '';
      Array.from(select.options).forEach((opt, n) => {
        const item = el('div');
        item.id = `${menu.id}-${n}`;
        item.setAttribute('role', 'option');
        const chosen = n === select.selectedIndex;
        item.setAttribute('aria-selected', String(chosen));
        if (chosen) {
          const check = el('span', 'dd-check', '✓ ');
          check.setAttribute('aria-hidden', 'true');
          item.append(check);
        }
        item.append(document.createTextNode(opt.textContent));
        item.addEventListener('click', () => choose(n));
        item.addEventListener('mousemove', () => {
          if (highlighted !== n) highlight(n);
        });
        menu.append(item);
      });
      markActive();
    }

    function highlight(n) {
      const count = select.options.length;
      if (!count) return;
      highlighted = Math.min(Math.max(n, 0), count - 1);
      markActive();
      const item = items()[highlighted];
      if (item && typeof item.scrollIntoView === 'function') item.scrollIntoView({ block: 'nearest' });
    }

    function open() {
      menu.hidden = false;
      btn.setAttribute('aria-expanded', 'true');
      markActive();
    }

    function close() {
      menu.hidden = true;
      btn.setAttribute('aria-expanded', 'false');
      markActive();
    }

    function choose(n) {
      select.selectedIndex = n;
      refresh();
      close();
      select.dispatchEvent(new Event('change', { bubbles: true }));
    }

    btn.addEventListener('click', () => {
      if (!menu.hidden) {
        close();
        return;
      }
      for (const d of dropdowns) d.close();
      open();
      if (select.selectedIndex >= 0) highlight(select.selectedIndex);
    });

    btn.addEventListener('keydown', (e) => {
      if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
        e.preventDefault();
        if (menu.hidden) open();
        const from = highlighted === null ? 0 : highlighted;
        highlight(from + (e.key === 'ArrowDown' ? 1 : -1));
      } else if (e.key === 'Enter' && !menu.hidden) {
        e.preventDefault();
        if (highlighted !== null && highlighted < select.options.length) choose(highlighted);
      }
    });

    // A press on an item must not take the focus from the button, or the menu would close first.
    menu.addEventListener('mousedown', (e) => e.preventDefault());
    dd.addEventListener('focusout', (e) => {
      if (!dd.contains(e.relatedTarget)) close();
    });
    document.addEventListener('keydown', (e) => {
      if (e.key === 'Escape' && !menu.hidden) close();
    });
    document.addEventListener('click', (e) => {
      if (!dd.contains(e.target)) close();
    });

    const handle = { refresh, close, open, element: dd };
    dropdowns.push(handle);
    refresh();
    return handle;
  }

  // ---- Settings rules on the page ----

  function setFps(n, d) {
    const value = `${n}/${d}`;
    const values = Array.from(ui.fps.options, (o) => o.value);
    const at = fpsInsertIndex(values, n, d);
    if (at >= 0) {
      const opt = el('option', '', fpsLabel(n / d));
      opt.value = value;
      ui.fps.insertBefore(opt, ui.fps.options[at] || null);
    }
    ui.fps.value = value;
    fpsDropdown.refresh();
  }

  function rebuildSizes() {
    const remembered = ui.size.value;
    const first = firstInfo();
    const options = sizeOptions(sphere(), first);
    ui.size.textContent = '';
    for (const o of options) {
      const opt = el('option', '', o.text);
      opt.value = o.value;
      ui.size.append(opt);
    }
    autoSized = false;
    const pick = chooseSize({
      sphereOn: sphere(),
      first,
      huge: hugeCell(infos(), sphere()),
      sizeTouched,
      remembered,
      values: options.map((o) => o.value),
    });
    ui.size.value = pick.value;
    autoSized = pick.autoSized;
    sizeDropdown.refresh();
  }

  function renderOutput() {
    ui.output.textContent = shortPath(outputPath);
  }

  function updateOutputDefault() {
    if (outputCustom || !cells.length) return;
    const req = outputRequest(infos(), sphere());
    const seq = ++outputSeq;
    if ('path' in req) {
      outputPath = req.path;
      renderOutput();
      return;
    }
    invoke('suggest_output', { dir: req.dir, base: req.base }).then(
      (path) => {
        // Only the newest request counts, and never over the user's own choice.
        if (seq !== outputSeq || outputCustom || typeof path !== 'string') return;
        outputPath = path;
        renderOutput();
      },
      () => {}
    );
  }

  function cellsChanged() {
    retimeChoice = null;
    if (!cells.length) return;
    if (!fpsTouched) {
      const clip = cells.find((c) => c.info.mode === 'video');
      // A clip without a rate of its own (fpsDen 0) has nothing to offer.
      if (clip && clip.info.fpsDen > 0) setFps(clip.info.fpsNum, clip.info.fpsDen);
    }
    rebuildSizes();
    updateOutputDefault();
    renderAll();
  }

  function renderTotals() {
    const k = cells.length;
    const { f } = projFps();
    ui['shots-title'].textContent = shotsTitle(k);
    ui['sort-name'].hidden = k < 2;
    ui['shots-hint'].textContent = shotsHint(k);
    ui['total-line'].textContent = totalLine(totalSeconds(infos(), f, retimeChoice));
  }

  function renderSizeNotes() {
    const size = targetSize(ui.size.value, firstInfo());
    setNote(ui['size-note'], sizeNoteText(infos(), size), '');
    setNote(ui['big-note'], '', '');
    const big = bigNote(infos(), sphere(), ui.size.value, autoSized);
    if (big) setNote(ui['big-note'], big.text, big.kind);
  }

  function renderAudio() {
    const { f } = projFps();
    ui['remove-audio'].hidden = !audio;
    setNote(ui['audio-note'], '', '');
    const t = audioTexts(audio, infos(), f, retimeChoice);
    ui['audio-name'].textContent = t.name;
    if (t.note) setNote(ui['audio-note'], t.note, '');
  }

  // The slider speaks its label's words rather than 0 to 4.
  function renderQualityValue() {
    ui.quality.setAttribute('aria-valuetext', quality().label);
  }

  function renderQuality() {
    const q = quality();
    ui['quality-label'].textContent = q.label;
    ui['quality-hint'].textContent = q.hint;
    renderQualityValue();
  }

  function renderAll() {
    if (!cells.length) return;
    const { f } = projFps();
    renderShots();
    renderTotals();
    setNote(ui['fps-note'], fpsNoteText(infos(), f, retimeChoice), '');
    setNote(ui['length-note'], lengthNoteText(infos(), f, retimeChoice), '');
    renderSizeNotes();
    renderAudio();
    setNote(ui['sphere-note'], sphereNoteText(infos(), sphere()), '');
    renderQuality();
    renderOutput();
  }

  // ---- Shot rows ----

  function setThumb(img, url) {
    img.classList.remove('shown');
    img.src = url;
  }

  function indexOfId(id) {
    return cells.findIndex((c) => c.id === id);
  }

  // Which control of which shot has the focus, so a rebuild can give it back.
  function focusedRowControl() {
    const at = document.activeElement;
    const row = at && at.closest ? at.closest('#shots > li') : null;
    return row && at.dataset.part ? { id: row.dataset.id, part: at.dataset.part } : null;
  }

  function rowControl(id, part) {
    return ui.shots.querySelector(`li[data-id="${id}"] [data-part="${part}"]`);
  }

  // A moved row's arrow may now be disabled; its handle stands in, where a repeated Enter does
  // nothing (the other arrow would move the row straight back).
  function focusRowControl(id, part) {
    const parts = part === 'up' || part === 'down' ? [part, 'grip'] : [part];
    for (const p of parts) {
      const node = rowControl(id, p);
      if (node && !node.disabled) {
        node.focus();
        return;
      }
    }
  }

  // After a click moved a row, the arrow now under the pointer belongs to another shot: its
  // tooltip would cover the moved row, so it is left out until the pointer leaves that arrow.
  function quietTooltipAt(x, y) {
    const under = document.elementFromPoint(x, y);
    const node = under && under.closest('.rowbtns button[title]');
    if (!node) return;
    const title = node.title;
    node.removeAttribute('title');
    node.addEventListener(
      'pointerleave',
      () => {
        node.title = title;
      },
      { once: true }
    );
  }

  function arrowPressed(e, id, step) {
    moveCell(indexOfId(id), indexOfId(id) + step);
    if (e.detail > 0) quietTooltipAt(e.clientX, e.clientY);
  }

  // A box committed by leaving it is rebuilt only once the focus has landed (so it can be given
  // back) and, when a press took the focus, once that press has made its click.
  let pressing = false;
  for (const [type, down] of [['pointerdown', true], ['pointerup', false], ['pointercancel', false]]) {
    document.addEventListener(
      type,
      () => {
        pressing = down;
      },
      true
    );
  }

  function afterLeaving(fn) {
    if (!pressing) {
      setTimeout(fn, 0);
      return;
    }
    const settle = () => {
      document.removeEventListener('pointerup', settle, true);
      document.removeEventListener('pointercancel', settle, true);
      setTimeout(fn, 0);
    };
    document.addEventListener('pointerup', settle, true);
    document.addEventListener('pointercancel', settle, true);
  }

  function renderShots() {
    const { f } = projFps();
    const list = ui.shots;
    const focused = focusedRowControl();
    list.textContent = '';
    cells.forEach((entry, at) => {
      const info = entry.info;
      const row = el('li', 'shot');
      row.dataset.id = String(entry.id);

      const grip = button('grip', '⋮⋮');
      grip.title = TEXT.grip;
      grip.dataset.part = 'grip';
      grip.setAttribute('aria-label', TEXT.grip);
      grip.setAttribute('aria-keyshortcuts', 'ArrowUp ArrowDown');
      grip.addEventListener('pointerdown', (e) => startDrag(e, grip, row));
      // From the keyboard the handle moves its row one place per arrow.
      grip.addEventListener('keydown', (e) => {
        if (e.key !== 'ArrowUp' && e.key !== 'ArrowDown') return;
        e.preventDefault();
        moveCell(indexOfId(entry.id), indexOfId(entry.id) + (e.key === 'ArrowUp' ? -1 : 1));
      });

      const img = el('img', 'thumb');
      img.alt = '';
      img.addEventListener('load', () => img.classList.add('shown'));
      img.addEventListener('error', () => img.classList.remove('shown'));
      if (entry.thumb) setThumb(img, entry.thumb);

      const meta = el('div', 'meta');
      const name = el('div', 'name', labelOf(info));
      // The name may be cut with an ellipsis; the pointer shows it whole.
      name.title = labelOf(info);
      meta.append(name, el('div', 'detail', detailOf(info, f, retimeChoice)));
      for (const w of rowWarnings(info, f)) meta.append(el('div', 'rowwarn', w));
      const files = Array.isArray(info.files) ? info.files : [];
      if (info.mode === 'slideshow' && files.length > 1) {
        const slides = el('details', 'slides');
        const ol = el('ol');
        for (const p of files) ol.append(el('li', '', baseName(p)));
        slides.append(el('summary', '', TEXT.pictures), ol);
        meta.append(slides);
      }

      row.append(grip, img, meta);

      if (info.mode === 'slideshow') {
        const box = el('label', 'holdbox');
        const input = el('input');
        input.type = 'number';
        input.min = String(HOLD_MIN);
        input.max = String(HOLD_MAX);
        input.step = '0.5';
        input.value = String(info.hold);
        input.dataset.part = 'hold';
        input.setAttribute('aria-label', TEXT.hold);
        input.addEventListener('change', () => {
          const hold = sanitiseHold(input.value);
          info.hold = hold;
          input.value = String(hold);
          retimeChoice = null;
          if (document.activeElement === input) renderAll();
          else afterLeaving(renderAll);
        });
        box.append(input, document.createTextNode(TEXT.holdAfter));
        row.append(box);
      }

      const btns = el('div', 'rowbtns');
      const up = button('icon', '↑', (e) => arrowPressed(e, entry.id, -1));
      up.title = TEXT.up;
      up.disabled = at === 0;
      const down = button('icon', '↓', (e) => arrowPressed(e, entry.id, 1));
      down.title = TEXT.down;
      down.disabled = at === cells.length - 1;
      const remove = button('icon', '✕', () => removeShot(entry.id));
      remove.title = TEXT.remove;
      const named = [
        [up, 'up', TEXT.up],
        [down, 'down', TEXT.down],
        [remove, 'remove', TEXT.removeName],
      ];
      for (const [b, part, name] of named) {
        b.dataset.part = part;
        b.setAttribute('aria-label', name);
      }
      btns.append(up, down, remove);
      row.append(btns);

      list.append(row);
    });
    if (focused) focusRowControl(focused.id, focused.part);
  }

  function moveCell(from, to) {
    const next = moveItem(cells, from, to);
    if (!next) return;
    cells = next;
    retimeChoice = null;
    rebuildSizes();
    updateOutputDefault();
    renderAll();
  }

  function removeCell(at) {
    if (at < 0 || at >= cells.length) return;
    cells.splice(at, 1);
    if (!cells.length) {
      setView('empty');
      return;
    }
    cellsChanged();
  }

  // ✕ hands the focus to the next row's ✕, the new last row's when it was the last, or to the
  // drop zone's first button when no shot is left.
  function removeShot(id) {
    const at = indexOfId(id);
    const next = cells[at + 1] || cells[at - 1];
    removeCell(at);
    if (next) focusRowControl(String(next.id), 'remove');
    else if (view() === 'empty') ui['pick-folder'].focus();
  }

  function startDrag(e, grip, row) {
    if (cells.length < 2 || e.button !== 0) return;
    const rows = Array.from(ui.shots.children);
    const i = rows.indexOf(row);
    if (i < 0 || rows.length < 2) return;
    e.preventDefault();
    try {
      grip.setPointerCapture(e.pointerId);
    } catch (_) {
      // Without capture the moves still arrive while the pointer is over the handle.
    }
    const startY = e.clientY;
    const pitch = rows[1].getBoundingClientRect().top - rows[0].getBoundingClientRect().top;
    const heights = rows.map((r) => r.getBoundingClientRect().height);
    let t = i;
    row.classList.add('dragging');

    const move = (ev) => {
      if (ev.pointerId !== e.pointerId) return;
      const dy = ev.clientY - startY;
      row.style.transform = `translateY(${dy}px)`;
      t = dragTarget(i, dy, pitch, rows.length);
      rows.forEach((r, k) => {
        if (k === i) return;
        const shift = rowShift(k, i, t, heights[i]);
        r.style.transform = shift ? `translateY(${shift}px)` : '';
      });
    };
    const end = (ev) => {
      if (ev.pointerId !== e.pointerId) return;
      grip.removeEventListener('pointermove', move);
      grip.removeEventListener('pointerup', end);
      grip.removeEventListener('pointercancel', end);
      grip.removeEventListener('lostpointercapture', end);
      for (const r of rows) r.style.transform = '';
      row.classList.remove('dragging');
      // A rebuild during the drag replaced these rows: the drag is over without a move.
      if (t !== i && row.isConnected) moveCell(i, t);
    };
    grip.addEventListener('pointermove', move);
    grip.addEventListener('pointerup', end);
    grip.addEventListener('pointercancel', end);
    grip.addEventListener('lostpointercapture', end);
  }

  function sortCells() {
    if (!collator) collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });
    cells = sortByName(cells, (c) => sortKey(c.info), collator.compare);
    retimeChoice = null;
    rebuildSizes();
    updateOutputDefault();
    renderAll();
  }

  // ---- Flows: shots, thumbnails, soundtrack ----

  function askThumbnail(entry) {
    invoke('thumbnail', { cell: entry.info }).then(
      (path) => {
        if (typeof path !== 'string' || !shell || typeof shell.localFileUrl !== 'function') return;
        let url;
        try {
          url = shell.localFileUrl(path);
        } catch (_) {
          return;
        }
        entry.thumb = textOf(url);
        const row = Array.from(ui.shots.children).find((r) => r.dataset.id === String(entry.id));
        const img = row && row.querySelector('img.thumb');
        if (img) setThumb(img, entry.thumb);
      },
      () => {} // no picture; the row keeps an empty place
    );
  }

  function addPaths(paths) {
    setScanMessage('');
    const asked = epoch;
    invoke('scan_sequence', { paths }).then(
      (answer) => {
        if (asked !== epoch) return;
        const found = answer && Array.isArray(answer.cells) ? answer.cells : [];
        const skipped = answer && Array.isArray(answer.skipped) ? answer.skipped : [];
        const added = found.map((info) => ({ id: nextId++, info, thumb: '' }));
        cells.push(...added);
        if (added.length && typeof added[added.length - 1].info.dir === 'string') {
          lastShotFolder = added[added.length - 1].info.dir;
        }
        for (const entry of added) askThumbnail(entry);
        if (added.length) {
          act(addedActivity(found));
          cellsChanged();
          // Shots arriving during a render wait in the list; the render's views stay. A focus
          // lost with the drop zone goes to the first shot, at the top of the list.
          if (canTakeShots()) setView('ready', rowControl(String(cells[0].id), 'grip'));
        }
        if (skipped.length) showBanner(skippedText(skipped));
      },
      (e) => {
        if (asked !== epoch) return;
        if (cells.length) {
          showBanner(errText(e));
        } else {
          setScanMessage(errText(e));
          if (canTakeShots()) setView('empty');
        }
      }
    );
  }

  // Resolves to whether the soundtrack was set.
  function setAudio(path) {
    const asked = audioEpoch;
    return invoke('probe_audio', { path }).then(
      (answer) => {
        if (asked !== audioEpoch) return false;
        audio = { path, duration: Number(answer && answer.duration) };
        act('Audio added');
        renderAudio();
        return true;
      },
      (e) => {
        if (asked !== audioEpoch) return false;
        if (view() === 'ready') setNote(ui['audio-note'], errText(e), 'error');
        else setScanMessage(errText(e));
        return false;
      }
    );
  }

  function removeAudio() {
    audio = null;
    renderAudio();
  }

  function onDragDrop(ev) {
    const type = ev && ev.type;
    document.body.classList.toggle('dragging', type === 'enter' || type === 'over');
    const paths = ev && Array.isArray(ev.paths) ? ev.paths.map(textOf) : [];
    if (type !== 'drop' || !paths.length || !canTakeShots()) return;
    const shotPaths = paths.filter((p) => !isAudioPath(p));
    if (shotPaths.length) {
      addPaths(shotPaths);
      return;
    }
    const wasEmpty = view() === 'empty';
    setAudio(paths[0]).then((ok) => {
      if (ok && wasEmpty) setScanMessage(`Audio added: ${baseName(paths[0])}. Now drop your shots.`, true);
    });
  }

  function pathsOf(answer) {
    if (Array.isArray(answer)) return answer.filter((p) => typeof p === 'string' && p !== '');
    return typeof answer === 'string' && answer !== '' ? [answer] : [];
  }

  // Without the shell there is no dialog to fail; with it, its failure is told.
  function dialogFailed(e) {
    if (shell) showBanner(errText(e));
  }

  function chooseAndAdd(directory) {
    const options = directory
      ? { directory: true, multiple: true }
      : {
          directory: false,
          multiple: true,
          filters: [{ name: TEXT.filterMedia, extensions: IMAGE_EXTS.concat(VIDEO_EXTS) }],
        };
    if (lastShotFolder) options.defaultPath = lastShotFolder;
    shellCall('openDialog', options).then(
      (answer) => {
        const paths = pathsOf(answer);
        if (paths.length) addPaths(paths);
      },
      dialogFailed
    );
  }

  function chooseAudio() {
    shellCall('openDialog', {
      directory: false,
      multiple: false,
      filters: [{ name: TEXT.filterAudio, extensions: AUDIO_EXTS.slice() }],
    }).then(
      (answer) => {
        const [path] = pathsOf(answer);
        if (path) setAudio(path);
      },
      dialogFailed
    );
  }

  function chooseOutput() {
    shellCall('saveDialog', {
      defaultPath: outputPath,
      filters: [{ name: TEXT.filterMp4, extensions: ['mp4'] }],
    }).then(
      (answer) => {
        if (typeof answer !== 'string' || answer === '') return;
        outputPath = saveName(answer);
        outputCustom = true;
        renderOutput();
      },
      dialogFailed
    );
  }

  // ---- Make video ----

  // ---- Dialogs ----

  // Shift+Tab can arrive without a key name (a keymap without a back-tab symbol): the key's place tells.
  function isTab(e) {
    return e.key === 'Tab' || e.code === 'Tab';
  }

  // Tab and Shift+Tab go round the card's controls, then a banner's, and never leave them.
  function cycleFocus(card, e) {
    const stops = tabStops(card, ...document.querySelectorAll('.upd-banner'));
    e.preventDefault();
    if (!stops.length) return;
    const at = stops.indexOf(document.activeElement);
    const step = e.shiftKey ? -1 : 1;
    const next = at < 0 ? (e.shiftKey ? stops.length - 1 : 0) : (at + step + stops.length) % stops.length;
    stops[next].focus();
  }

  // While a dialog is up the page under it is inert, for the keyboard and for screen readers alike.
  // Banners and the spoken line stay live so that what happens meanwhile is still heard. Returns
  // the release.
  function holdModal(modal, card) {
    const under = Array.from(document.body.children).filter(
      (n) => n !== modal && n.tagName !== 'SCRIPT' && !n.inert && !n.matches('.upd-banner, [aria-live]')
    );
    for (const n of under) n.inert = true;
    const onKey = (e) => {
      if (isTab(e)) cycleFocus(card, e);
    };
    document.addEventListener('keydown', onKey, true);
    return () => {
      document.removeEventListener('keydown', onKey, true);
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

  // The frame-rate question; resolves to true (re-time), false (keep) or null (cancel). Only its
  // buttons close it.
  function askFrameRate(odd, f) {
    return new Promise((resolve) => {
      const t = questionTexts(odd, f);
      const before = document.activeElement;
      const modal = el('div', 'modal');
      const card = el('div', 'modal-card');
      card.setAttribute('role', 'dialog');
      card.setAttribute('aria-modal', 'true');
      card.setAttribute('aria-label', t.heading);
      const list = el('ul');
      for (const item of t.items) list.append(el('li', '', item));
      let release = null;
      const answer = (value) => () => {
        release();
        modal.remove();
        if (canFocus(before)) before.focus();
        resolve(value);
      };
      const row = el('div', 'modal-actions');
      const retime = button('primary-sm', t.retime, answer(true));
      row.append(button('', t.cancel, answer(null)), button('', t.keep, answer(false)), retime);
      card.append(el('h2', '', t.heading), el('p', '', t.intro), list, el('p', 'hint', t.hint), row);
      modal.append(card);
      document.body.append(modal);
      release = holdModal(modal, card);
      retime.focus();
    });
  }

  async function makeVideo() {
    if (starting || view() !== 'ready' || !cells.length) return;
    starting = true;
    try {
      const odd = infos().filter((info) => fpsMismatch(info, projFps().f));
      if (odd.length && retimeChoice === null) {
        const choice = await askFrameRate(odd, projFps().f);
        if (choice === null) return;
        retimeChoice = choice;
        renderAll();
      }
      if (!cells.length) return;
      const rate = projFps();
      const size = targetSize(ui.size.value, firstInfo());
      setProgress(0);
      ui['progress-text'].textContent = TEXT.starting;
      lastStage = '';
      setView('rendering');
      act(`Render started (${cells.length} shot${cells.length === 1 ? '' : 's'})`);
      const opts = buildOpts({
        infos: infos(),
        rate,
        crf: quality().crf,
        size,
        output: outputPath,
        audioPath: audio ? audio.path : null,
        retimeChoice,
        spherical: sphere(),
      });
      try {
        await invoke('start_render', { opts });
      } catch (e) {
        showFailure(errText(e));
      }
    } finally {
      starting = false;
    }
  }

  function startOver() {
    epoch++;
    cells = [];
    fpsTouched = false;
    sizeTouched = false;
    outputCustom = false;
    retimeChoice = null;
    ui.shots.textContent = '';
    setView('empty');
  }

  // ---- Render events ----

  function setProgress(pct) {
    ui['bar-fill'].style.width = `${pct}%`;
    ui.progress.setAttribute('aria-valuenow', String(pct));
  }

  const events = {
    'render-progress': (p) => {
      const pct = progressPercent(p && p.frame, p && p.total);
      setProgress(pct);
      ui['progress-text'].textContent = `Making the video… ${pct}%`;
    },
    'render-stage': (text) => {
      ui['progress-text'].textContent = textOf(text);
      announceStage(textOf(text));
    },
    'render-done': (path) => {
      act('Render finished');
      lastOutput = textOf(path);
      ui['done-path'].textContent = lastOutput;
      setView('done');
      announce(TEXT.done);
    },
    'render-cancelled': () => {
      act('Render cancelled');
      setView('ready');
      announce(TEXT.cancelled);
    },
    'render-error': (text) => {
      const message = typeof text === 'string' ? text : '';
      act('Render failed');
      noteEncoder(message);
      showFailure(message || TEXT.encoderStopped);
    },
  };

  function showFailure(message) {
    ui['error-text'].textContent = message;
    setView('failed');
    announce(`${TEXT.failed} ${message}`);
  }

  // ---- Wiring ----

  const fpsDropdown = enhanceSelect(ui.fps);
  const sizeDropdown = enhanceSelect(ui.size);

  ui.advanced.checked = readStored(ADVANCED_KEY) === '1';
  ui['advanced-card'].hidden = !ui.advanced.checked;
  ui.sphere.checked = false;

  ui.advanced.addEventListener('change', () => {
    ui['advanced-card'].hidden = !ui.advanced.checked;
    if (!ui.advanced.checked) ui.sphere.checked = false;
    writeStored(ADVANCED_KEY, ui.advanced.checked ? '1' : '0');
    if (cells.length) {
      rebuildSizes();
      updateOutputDefault();
      renderAll();
    }
  });
  ui.sphere.addEventListener('change', () => {
    act(ui.sphere.checked ? '360 on' : '360 off');
    rebuildSizes();
    updateOutputDefault();
    renderAll();
  });
  ui.fps.addEventListener('change', () => {
    fpsTouched = true;
    retimeChoice = null;
    renderAll();
  });
  ui.size.addEventListener('change', () => {
    sizeTouched = true;
    autoSized = false;
    renderSizeNotes();
  });
  renderQualityValue();
  ui.quality.addEventListener('input', renderQuality);
  ui.quality.addEventListener('change', renderQuality);

  ui['pick-folder'].addEventListener('click', () => chooseAndAdd(true));
  ui['add-folder'].addEventListener('click', () => chooseAndAdd(true));
  ui['pick-file'].addEventListener('click', () => chooseAndAdd(false));
  ui['add-files'].addEventListener('click', () => chooseAndAdd(false));
  ui['add-audio'].addEventListener('click', chooseAudio);
  ui['remove-audio'].addEventListener('click', () => {
    // Remove hides itself: the button before it takes the focus it had.
    const had = document.activeElement === ui['remove-audio'] || focusLost();
    removeAudio();
    if (had) ui['add-audio'].focus();
  });
  ui['change-output'].addEventListener('click', chooseOutput);
  ui['sort-name'].addEventListener('click', sortCells);
  ui.render.addEventListener('click', () => {
    makeVideo();
  });
  // A refusal of these two is left to the page's capture of unhandled failures.
  ui.cancel.addEventListener('click', () => invoke('cancel_render', {}));
  ui.reveal.addEventListener('click', () => shellCall('revealInFolder', lastOutput));
  ui.clear.addEventListener('click', startOver);
  ui.again.addEventListener('click', () => {
    // A soundtrack probe still under way was meant for the finished video; Remove alone doesn't drop it.
    audioEpoch++;
    removeAudio();
    startOver();
  });
  ui.back.addEventListener('click', () => setView(cells.length ? 'ready' : 'empty'));

  if (shell) {
    for (const [name, handler] of Object.entries(events)) {
      shellCall('listen', name, handler).catch(() => {});
    }
    shellCall('onDragDrop', onDragDrop).catch(() => {});
  }

  // What the problem reports read of this script.
  function reportState() {
    const q = quality();
    return {
      shots: infos(),
      settings: {
        rate: selectedText(ui.fps),
        size: selectedText(ui.size),
        qualityLabel: q.label,
        crf: q.crf,
        audioSeconds: audio ? audio.duration : null,
        sphere: sphere(),
        retimeChoice,
      },
    };
  }

  return Object.assign(rules, { reportState, enhanceSelect, showBanner });
})();

if (typeof module !== 'undefined' && module.exports) module.exports = Stillreel;
