'use strict';
// The main script's pure rules, required straight from src/main.js.
const test = require('node:test');
const assert = require('node:assert/strict');
const R = require('../../src/main.js');

const { shot, clip, slides } = require('./fixtures');

test('fpsLabel rounds to three decimals and drops trailing zeros', () => {
  for (const [rate, label] of [
    [24000 / 1001, '23.976 fps'],
    [30000 / 1001, '29.97 fps'],
    [60000 / 1001, '59.94 fps'],
    [12.5, '12.5 fps'],
    [25, '25 fps'],
    [0, '0 fps'],
    [1, '1 fps'],
    [119.8801, '119.88 fps'],
  ]) {
    assert.equal(R.fpsLabel(rate), label, `rate ${rate}`);
  }
});

test('even, shortPath and baseName', () => {
  for (const [n, e] of [[0, 0], [1, 2], [1079, 1080], [1080, 1080]]) assert.equal(R.even(n), e);

  const p46 = '/' + 'a'.repeat(45);
  assert.equal(R.shortPath(p46), p46);
  const p47 = '/x' + 'b'.repeat(45);
  assert.equal(R.shortPath(p47), '…' + 'b'.repeat(45));
  // Counted in characters: an emoji is one, not two.
  const emoji = '/' + '🎞'.repeat(46);
  assert.equal(R.shortPath(emoji), '…' + '🎞'.repeat(45));
  assert.equal(R.shortPath(''), '');

  for (const [p, name] of [
    ['/a/b/c.png', 'c.png'],
    ['C:\\x\\y.mov', 'y.mov'],
    ['mixed/a\\b.png', 'b.png'],
    ['plain', 'plain'],
    ['/ends/', ''],
    [undefined, ''],
  ]) {
    assert.equal(R.baseName(p), name, `path ${p}`);
  }
});

test('cellFrames and cellSeconds under each re-time choice', () => {
  const f24 = 24;
  const cases = [
    // [what, shot, f, retimeChoice, frames]
    ['sequence counts its range', shot({ start: 1, end: 48 }), f24, null, 48],
    ['sequence ignores the rate', shot({ start: 10, end: 19 }), 1, false, 10],
    ['sequence with end before start is 1', shot({ start: 5, end: 3 }), f24, null, 1],
    ['huge sequence', shot({ start: 0, end: 9e15 }), f24, null, 9e15 + 1],
    ['slideshow count × hold × f', slides({ count: 3, hold: 2.5 }), f24, null, 180],
    ['slideshow halves go up', slides({ count: 1, hold: 0.5 }), 3, null, 2],
    ['slideshow never below 1', slides({ count: 1, hold: 0.5 }), 1, null, 1],
    ['clip at the project rate when not asked', clip(), f24, null, 96],
    ['clip at the project rate when re-timed', clip(), f24, true, 96],
    ['clip at its own rate when kept', clip(), f24, false, 120],
    ['clip of rate 0 kept counts 1', clip({ fpsNum: 0, fpsDen: 1 }), f24, false, 1],
    ['clip of rate 0 re-timed uses f', clip({ fpsNum: 0, fpsDen: 1 }), f24, true, 96],
    ['clip without a rate of its own uses f', clip({ fpsNum: 0, fpsDen: 0 }), f24, false, 96],
    ['clip of no duration is 1', clip({ duration: 0 }), f24, null, 1],
    ['clip with a broken duration is 1', clip({ duration: undefined }), f24, null, 1],
  ];
  for (const [what, info, f, choice, frames] of cases) {
    assert.equal(R.cellFrames(info, f, choice), frames, what);
    assert.equal(R.cellSeconds(info, f, choice), frames / f, what);
  }
  assert.equal(R.totalSeconds([shot(), clip(), slides({ count: 2, hold: 1 })], 24, false), 2 + 5 + 2);
  assert.equal(R.totalSeconds([], 24, null), 0);
});

test('fpsMismatch, hasClipAudio and hugeCell', () => {
  for (const [what, info, f, odd] of [
    ['29.97 clip at 24', clip(), 24, true],
    ['same rate', clip({ fpsNum: 24000, fpsDen: 1001 }), 24000 / 1001, false],
    ['within 0.01', clip({ fpsNum: 24005, fpsDen: 1000 }), 24, false],
    ['just beyond 0.01', clip({ fpsNum: 24011, fpsDen: 1000 }), 24, true],
    ['own rate 0 differs', clip({ fpsNum: 0, fpsDen: 1 }), 24, true],
    ['no own rate', clip({ fpsNum: 0, fpsDen: 0 }), 24, false],
    ['a sequence never', shot(), 30, false],
  ]) {
    assert.equal(R.fpsMismatch(info, f), odd, what);
  }
  assert.equal(R.hasClipAudio([shot(), clip({ hasAudio: true })]), true);
  assert.equal(R.hasClipAudio([shot({ hasAudio: true }), clip()]), false);

  const big = shot({ width: 5000, height: 3000 });
  const edge = shot({ width: 4096, height: 2304 });
  assert.equal(R.hugeCell([shot(), edge, big, shot({ width: 6000, height: 4000 })], false), big);
  assert.equal(R.hugeCell([edge], false), null);
  assert.equal(R.hugeCell([big], true), null);
});

test('targetSize for every kind of size id', () => {
  for (const [id, first, size] of [
    ['src', { width: 1919, height: 1079 }, [1920, 1080]],
    ['720', { width: 1920, height: 1080 }, [1280, 720]],
    ['720', { width: 1000, height: 562 }, [1282, 720]],
    ['1080', { width: 1080, height: 1920 }, [608, 1080]],
    ['1080', { width: 5000, height: 3000 }, [1800, 1080]],
    ['2160', { width: 4000, height: 2000 }, [4320, 2160]],
    ['360-7680', { width: 10, height: 10 }, [7680, 3840]],
    ['360-2880', { width: 10, height: 10 }, [2880, 1440]],
    ['src', { width: 0, height: 0 }, [0, 0]],
    ['720', { width: 0, height: 0 }, [0, 720]],
    ['720', { width: 640, height: 0 }, [0, 720]],
  ]) {
    const got = R.targetSize(id, first);
    assert.deepEqual([got.width, got.height], size, `${id} from ${first.width}×${first.height}`);
  }
});

test('size options: texts for both lists', () => {
  assert.deepEqual(R.sizeOptions(false, { width: 1920, height: 1080 }), [
    { value: 'src', text: 'Same as the first shot (1920 × 1080)' },
    { value: '2160', text: '4K (2160p) — 3840 × 2160' },
    { value: '1080', text: 'HD (1080p) — 1920 × 1080' },
    { value: '720', text: '720p — 1280 × 720' },
    { value: '480', text: '480p — 854 × 480' },
  ]);
  assert.deepEqual(
    R.sizeOptions(true, { width: 4000, height: 2000 }).map((o) => o.text),
    [
      'Same as the first shot (4000 × 2000)',
      '8K 360 — 7680 × 3840',
      '6K 360 — 5760 × 2880',
      '4K 360 — 3840 × 1920',
      '2.8K 360 — 2880 × 1440',
    ]
  );
});

test('rebuildSizes decisions', () => {
  const plain = R.SIZES.map((s) => s.id);
  const sphere = R.SIZES360.map((s) => s.id);
  const wide = { width: 4000, height: 2000 };
  const hd = { width: 1920, height: 1080 };
  for (const [what, input, value, autoSized] of [
    ['untouched, normal pictures', { sphereOn: false, first: hd, huge: null, sizeTouched: false, remembered: '720', values: plain }, 'src', false],
    ['untouched, huge pictures', { sphereOn: false, first: hd, huge: hd, sizeTouched: false, remembered: '', values: plain }, '1080', true],
    ['touched and still offered', { sphereOn: false, first: hd, huge: hd, sizeTouched: true, remembered: '720', values: plain }, '720', false],
    ['touched but gone from the list', { sphereOn: true, first: hd, huge: null, sizeTouched: true, remembered: '720', values: sphere }, '360-3840', false],
    ['360, a 2:1 first shot', { sphereOn: true, first: wide, huge: null, sizeTouched: false, remembered: 'src', values: sphere }, 'src', false],
    ['360, 2:1 within 0.02', { sphereOn: true, first: { width: 2019, height: 1000 }, huge: null, sizeTouched: false, remembered: '', values: sphere }, 'src', false],
    ['360, not 2:1', { sphereOn: true, first: hd, huge: null, sizeTouched: false, remembered: 'src', values: sphere }, '360-3840', false],
    ['360, zero height', { sphereOn: true, first: { width: 0, height: 0 }, huge: null, sizeTouched: false, remembered: '', values: sphere }, '360-3840', false],
  ]) {
    assert.deepEqual(R.chooseSize(input), { value, autoSized }, what);
  }
});

test('setFps puts a missing rate before the first faster one', () => {
  const values = R.FPS_OPTIONS.map(([v]) => v);
  assert.equal(values[R.fpsInsertIndex(values, 12500, 1000)], '15/1');
  assert.equal(values[R.fpsInsertIndex(values, 12500, 1000) - 1], '12/1');
  assert.equal(R.fpsInsertIndex(values, 24, 1), -1);
  assert.equal(R.fpsInsertIndex(values, 24000, 1001), -1);
  assert.equal(R.fpsInsertIndex(values, 120, 1), values.length);
  assert.equal(R.fpsInsertIndex(values, 0, 1), 0);
  // 24000/1000 is not the value "24/1", so it is added, after 24 fps (not faster than it).
  assert.equal(values[R.fpsInsertIndex(values, 24000, 1000)], '25/1');
});

test('the default output: taken as is, or asked for with a base', () => {
  const one = shot({ defaultOutput: '/p/frames/shot (3).mp4' });
  for (const [what, infos, sphereOn, want] of [
    ['nothing loaded', [], false, null],
    ['one shot keeps its own', [one], false, { path: '/p/frames/shot (3).mp4' }],
    ['one shot in 360', [one], true, { dir: '/p/frames', base: 'shot_360' }],
    ['upper-case extension', [shot({ defaultOutput: '/p/frames/Clip (12).MP4' })], true, { dir: '/p/frames', base: 'Clip_360' }],
    ['no number', [shot({ defaultOutput: '/p/frames/take.final.mp4' })], true, { dir: '/p/frames', base: 'take.final_360' }],
    ['two shots', [one, clip()], false, { dir: '/p/frames', base: 'Combined' }],
    ['two shots in 360', [clip(), one], true, { dir: '/p/clips', base: 'Combined_360' }],
  ]) {
    assert.deepEqual(R.outputRequest(infos, sphereOn), want, what);
  }
});

test('frame-rate note: text by count and by the re-time choice', () => {
  assert.equal(R.fpsNoteText([shot()], 24, null), '');
  assert.equal(
    R.fpsNoteText([clip()], 24, null),
    "A video clip isn't 24 fps: take.mov (29.97 fps). When you make the video you'll be asked whether to re-time them to 24 fps."
  );
  assert.equal(
    R.fpsNoteText([clip(), shot(), clip({ files: ['/q/b.mp4'], fpsNum: 25, fpsDen: 1 })], 24, true),
    "2 video clips aren't 24 fps: take.mov (29.97 fps), b.mp4 (25 fps). They will be re-timed to 24 fps: frames are repeated or dropped so they keep their real speed."
  );
  assert.equal(
    R.fpsNoteText([clip()], 24, false),
    "A video clip isn't 24 fps: take.mov (29.97 fps). Their frames will be used as they are, so they will play faster or slower than they should."
  );
});

test('length note: one short sequence only', () => {
  const long =
    'This video will only be 2.0 seconds long (48 frames at 24 fps), so each picture is on screen for a ' +
    'fraction of a second. If these are still pictures for a slideshow, choose a lower frame rate: at 1 fps ' +
    'each picture stays up for 1 second.';
  assert.equal(R.lengthNoteText([shot()], 24, null), long);
  assert.equal(R.lengthNoteText([shot()], 12, null), '');
  assert.equal(R.lengthNoteText([shot(), shot()], 24, null), '');
  assert.equal(R.lengthNoteText([clip({ duration: 1 })], 24, null), '');
  // The count shown is the frames found, the seconds come from the range.
  assert.match(R.lengthNoteText([shot({ end: 30, count: 20, missing: 10 })], 24, null), /only be 1\.3 seconds long \(20 frames at 24 fps\)/);
});

test('size note and large-picture note', () => {
  const small = shot({ width: 640, height: 360 });
  assert.equal(R.sizeNoteText([shot()], { width: 1920, height: 1080 }), '');
  assert.equal(
    R.sizeNoteText([small, shot()], { width: 1920, height: 1080 }),
    'A shot is smaller than the 1920 × 1080 video, so it will be enlarged: bigger, but not sharper. For a sharp 1920 × 1080 video, make your pictures or frames at that size to begin with.'
  );
  assert.match(R.sizeNoteText([small, small], { width: 1920, height: 1080 }), /^2 shots are smaller .* so they will be enlarged/);
  // Smaller in one direction only is not enlarged.
  assert.equal(R.sizeNoteText([shot({ width: 640, height: 2000 })], { width: 1920, height: 1080 }), '');

  const huge = [shot(), shot({ width: 5000, height: 3000 })];
  assert.deepEqual(R.bigNote(huge, false, 'src', false), {
    text: "Your pictures are 5000 × 3000, bigger than 4K. Video this large often won't play smoothly, or at all, on many computers, phones and online players. HD (1080p) is the safe choice.",
    kind: '',
  });
  assert.deepEqual(R.bigNote(huge, false, '1080', true), {
    text: 'Your pictures are 5000 × 3000, bigger than 4K, so the video size has been set to HD (1080p) so it plays everywhere. You can change it above.',
    kind: 'info',
  });
  assert.equal(R.bigNote(huge, false, '1080', false), null);
  assert.equal(R.bigNote(huge, false, '720', false), null);
  assert.equal(R.bigNote(huge, true, 'src', false), null);
  assert.equal(R.bigNote([shot()], false, 'src', false), null);
});

test('soundtrack line and note', () => {
  const seq = [shot()]; // 2.0 s at 24 fps
  assert.deepEqual(R.audioTexts(null, [], 24, null), {
    name: 'No audio. You can also drop an audio file onto this window.',
    note: '',
  });
  assert.equal(
    R.audioTexts(null, [clip({ hasAudio: true })], 24, null).name,
    'No soundtrack: your video clips keep their own sound, and other shots are silent. You can also drop an audio file onto this window.'
  );
  const music = (d) => ({ path: 'C:\\music\\<b>"song" & co.wav', duration: d });
  assert.deepEqual(R.audioTexts(music(2.5), [], 24, null), { name: '<b>"song" & co.wav · 2.5 s', note: '' });
  assert.equal(R.audioTexts(music(2.04), seq, 24, null).note, '');
  assert.equal(R.audioTexts(music(1.96), seq, 24, null).note, '');
  assert.equal(
    R.audioTexts(music(2.06), seq, 24, null).note,
    'The audio (2.1 s) is longer than the video (2.0 s), so it will be cut off where the video ends.'
  );
  assert.equal(
    R.audioTexts(music(1.5), seq, 24, null).note,
    'The audio (1.5 s) is shorter than the video (2.0 s). It starts at the beginning and the rest of the video will be silent.'
  );
  assert.equal(
    R.audioTexts(music(10), [shot({ end: 240 }), clip({ hasAudio: true, duration: 6 })], 24, null).note,
    'The soundtrack replaces the sound in your video clips. The audio (10.0 s) is shorter than the video ' +
      '(16.0 s). It starts at the beginning and the rest of the video will be silent.'
  );
});

test('360° note', () => {
  const wide = shot({ width: 3840, height: 1920 });
  assert.equal(R.sphereNoteText([shot()], false), '');
  assert.equal(R.sphereNoteText([wide], true), '');
  assert.equal(
    R.sphereNoteText([wide, shot()], true),
    "360° video must be 2:1 (like 3840 × 1920). One shot isn't 2:1, so it will be stretched to fill the frame. If it isn't an equirectangular render, turn 360° off."
  );
  assert.equal(
    R.sphereNoteText([shot(), shot({ width: 0, height: 0 })], true),
    "360° video must be 2:1 (like 3840 × 1920). 2 shots aren't 2:1, so they will be stretched to fill the frame. If they aren't an equirectangular render, turn 360° off."
  );
});

test('totals: title, hint and total line', () => {
  assert.equal(R.shotsTitle(1), 'Shot');
  assert.equal(R.shotsTitle(2), 'Shots (2)');
  assert.equal(
    R.shotsHint(1),
    'To join several shots into one video, drop more files onto this window, or use “Add pictures or videos…”.'
  );
  assert.equal(
    R.shotsHint(2),
    'Drag the ⋮⋮ handle to put the shots in order, or use the arrows. Drop more files onto this window to add them.'
  );
  assert.equal(R.totalLine(14.55), '14.6 seconds in total');
  // A rate of 0 gives no length to show.
  assert.equal(R.totalLine(1 / 0), '? seconds in total');
});

test('row labels and details', () => {
  for (const [what, info, label, detail] of [
    ['sequence', shot(), 'shot_####.png', '48 frames · 1920 × 1080 · 2.0 s'],
    ['clip with sound', clip({ hasAudio: true }), 'take.mov', 'Video · 1920 × 1080 · 29.97 fps · 4.0 s · has sound'],
    ['clip without sound', clip({ fpsNum: 25, fpsDen: 1 }), 'take.mov', 'Video · 1920 × 1080 · 25 fps · 4.0 s'],
    ['slideshow', slides({ hold: 2 }), 'Slideshow · holiday', '3 pictures · 1920 × 1080 · 6.0 s'],
    ['slideshow in the root', slides({ dir: '/' }), 'Slideshow · pictures', '3 pictures · 1920 × 1080 · 9.0 s'],
    ['one picture', slides({ files: ['/p/x/only.png'], count: 1 }), 'only.png', '1 picture · 1920 × 1080 · 3.0 s'],
    ['markup stays text', shot({ prefix: '<b>&"', ext: 'png', pad: 2 }), '<b>&"##.png', '48 frames · 1920 × 1080 · 2.0 s'],
    ['zero sizes', shot({ width: 0, height: 0, end: 1, count: 1 }), 'shot_####.png', '1 frames · 0 × 0 · 0.0 s'],
    ['a bogus pad is capped', shot({ pad: 1e12, prefix: '' }), '#'.repeat(64) + '.png', '48 frames · 1920 × 1080 · 2.0 s'],
  ]) {
    assert.equal(R.labelOf(info), label, what);
    assert.equal(R.detailOf(info, 24, null), detail, what);
  }
});

test('row warnings, in order', () => {
  for (const [what, info, lines] of [
    ['none', shot(), []],
    ['one missing frame', shot({ missing: 1 }), ['1 missing frame; the previous frame is held']],
    [
      'everything on a sequence',
      shot({ missing: 3, sizeMismatch: true, otherSequences: 2 }),
      [
        '3 missing frames; the previous frame is held',
        'some frames differ in size; they are resized to match the first',
        'the folder has other sequences; only the longest is used',
      ],
    ],
    ['slideshow sizes', slides({ sizeMismatch: true, missing: 4 }), ['pictures differ in size; each is fitted without stretching']],
    ['clip rate', clip(), ['29.97 fps, not 24 fps']],
  ]) {
    assert.deepEqual(R.rowWarnings(info, 24), lines, what);
  }
});

test('moveItem', () => {
  const list = ['a', 'b', 'c'];
  for (const [from, to, want] of [
    [0, 2, ['b', 'c', 'a']],
    [2, 0, ['c', 'a', 'b']],
    [1, 2, ['a', 'c', 'b']],
    [1, 1, null],
    [0, -1, null],
    [2, 3, null],
    [-1, 0, null],
  ]) {
    assert.deepEqual(R.moveItem(list, from, to), want, `${from} → ${to}`);
  }
  assert.deepEqual(list, ['a', 'b', 'c'], 'the list itself is untouched');
});

test('Sort by name: keys, numeric and base-letter collation, stable', () => {
  assert.equal(R.sortKey(clip({ files: ['C:\\v\\Take 2.mov'] })), 'Take 2.mov');
  assert.equal(R.sortKey(shot({ dir: '/p/render', prefix: 'beauty_' })), 'render beauty_');
  assert.equal(R.sortKey(slides({ dir: '/p/holiday/' })), ' ');

  const collator = new Intl.Collator('en', { numeric: true, sensitivity: 'base' });
  const items = ['shot 10', 'Émile', 'shot 2', 'emile', 'alpha', 'SHOT 2'];
  const sorted = R.sortByName(items, (x) => x, collator.compare);
  assert.deepEqual(sorted, ['alpha', 'Émile', 'emile', 'shot 2', 'SHOT 2', 'shot 10']);

  // Equal keys keep their order, whatever the comparison's own order of ties.
  const tied = [{ k: 'b', n: 1 }, { k: 'a', n: 2 }, { k: 'b', n: 3 }, { k: 'a', n: 4 }];
  const byKey = R.sortByName(tied, (x) => x.k, (a, b) => (a < b ? -1 : a > b ? 1 : 0));
  assert.deepEqual(byKey.map((x) => x.n), [2, 4, 1, 3]);
});

test('seconds per picture: sanitising what was typed', () => {
  for (const [typed, hold] of [
    ['', 3],
    ['0', 3],
    ['abc', 3],
    ['NaN', 3],
    ['0.2', 0.5],
    ['-4', 0.5],
    ['75', 60],
    ['1.3', 1.3],
    [' 2.5 ', 2.5],
    ['60', 60],
    ['Infinity', 3],
  ]) {
    assert.equal(R.sanitiseHold(typed), hold, `typed "${typed}"`);
  }
});

test('drag target and row shifts', () => {
  const pitch = 50;
  for (const [what, i, dy, count, t] of [
    ['first of three down 1.5 pitches', 0, 75, 3, 2],
    ['last of three up 1.5 pitches', 2, -75, 3, 1],
    ['just under half a pitch', 1, 24, 3, 1],
    ['half a pitch down goes down', 1, 25, 3, 2],
    ['far beyond the end', 0, 5000, 3, 2],
    ['far beyond the start', 2, -5000, 3, 0],
    ['no movement', 1, 0, 3, 1],
    ['no pitch', 0, 100, 3, 0],
  ]) {
    assert.equal(R.dragTarget(i, dy, what === 'no pitch' ? 0 : pitch, count), t, what);
  }
  // Row 0 dragged to 2: rows 1 and 2 move up by its height; row 2 dragged to 0: rows 0 and 1 move down.
  assert.deepEqual([0, 1, 2, 3].map((r) => R.rowShift(r, 0, 2, 40)), [0, -40, -40, 0]);
  assert.deepEqual([0, 1, 2, 3].map((r) => R.rowShift(r, 2, 0, 40)), [40, 40, 0, 0]);
  assert.deepEqual([0, 1, 2].map((r) => R.rowShift(r, 1, 1, 40)), [0, 0, 0]);
});

test('the audio-path test looks after the last dot of the whole path', () => {
  for (const [p, audio] of [
    ['/m/song.wav', true],
    ['/m/SONG.MP3', true],
    ['/m/a.Opus', true],
    ['/m/folder.wav', true],
    ['/m/.wav', true],
    ['/m/clip.mp4', false],
    ['/m.flac/readme', false],
    ['wav', true],
    ['/m/noext', false],
    ['/m/song.wav.png', false],
  ]) {
    assert.equal(R.isAudioPath(p), audio, p);
  }
});

test('save-dialog names get .mp4 unless they have it', () => {
  for (const [p, want] of [
    ['/v/out', '/v/out.mp4'],
    ['/v/out.MP4', '/v/out.MP4'],
    ['/v/out.mp4', '/v/out.mp4'],
    ['/v/out.mov', '/v/out.mov.mp4'],
    ['/v/out.mp4 ', '/v/out.mp4 .mp4'],
  ]) {
    assert.equal(R.saveName(p), want);
  }
});

test('start_render options: ten keys in order', () => {
  const infos = [shot(), clip()];
  const base = {
    infos,
    rate: { n: 24000, d: 1001 },
    crf: 19,
    size: { width: 1282, height: 720 },
    output: '/v/out.mp4',
    audioPath: null,
    retimeChoice: null,
    spherical: false,
  };
  const opts = R.buildOpts(base);
  assert.deepEqual(Object.keys(opts), [
    'cells', 'fpsNum', 'fpsDen', 'crf', 'outWidth', 'outHeight', 'output', 'audio', 'retime', 'spherical',
  ]);
  assert.deepEqual(opts, {
    cells: infos,
    fpsNum: 24000,
    fpsDen: 1001,
    crf: 19,
    outWidth: 1282,
    outHeight: 720,
    output: '/v/out.mp4',
    audio: null,
    retime: true,
    spherical: false,
  });
  for (const [choice, retime] of [[null, true], [true, true], [false, false]]) {
    assert.equal(R.buildOpts({ ...base, retimeChoice: choice }).retime, retime);
  }
  assert.equal(R.buildOpts({ ...base, audioPath: '/m/a.wav' }).audio, '/m/a.wav');
  assert.equal(R.buildOpts({ ...base, spherical: true }).spherical, true);
});

test('progress percent', () => {
  for (const [frame, total, p] of [
    [0, 100, 0],
    [1, 3, 33],
    [1, 200, 1],
    [50, 100, 50],
    [150, 100, 100],
    [0, 0, 0],
    [5, 0, 100],
    [-5, 100, 0],
    [undefined, 100, 0],
  ]) {
    assert.equal(R.progressPercent(frame, total), p, `${frame}/${total}`);
  }
});

test('activity line, skipped banner and the frame-rate question', () => {
  assert.equal(R.addedActivity([shot()]), 'Added 1 shot (sequence)');
  assert.equal(R.addedActivity([shot(), clip(), slides()]), 'Added 3 shots (sequence, video, slideshow)');
  assert.equal(R.skippedText(['a.txt: one.', 'b: two.']), 'Skipped: a.txt: one. b: two.');

  const one = R.questionTexts([clip()], 24);
  assert.equal(one.heading, 'Different frame rates');
  assert.equal(one.intro, "The finished video is 24 fps, but this clip isn't:");
  assert.deepEqual(one.items, ['take.mov: 29.97 fps']);
  assert.equal(
    one.hint,
    "Re-timing repeats (or drops) frames so each clip keeps its real speed and length. If you keep the clips' frames as they are, every frame is used once at 24 fps, so those clips will play faster or slower than they should. Mixing frame rates is best avoided."
  );
  assert.deepEqual([one.cancel, one.keep, one.retime], ['Cancel', 'Keep their frames (timing will be off)', 'Re-time to 24 fps']);
  const two = R.questionTexts([clip(), clip({ files: ['/x/b.mkv'], fpsNum: 50, fpsDen: 1 })], 25);
  assert.equal(two.intro, "The finished video is 25 fps, but these clips aren't:");
  assert.deepEqual(two.items, ['take.mov: 29.97 fps', 'b.mkv: 50 fps']);
});
