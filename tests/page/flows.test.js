'use strict';
// The page's flows against the fake shell: drops, dialogs, thumbnails, soundtracks, rendering.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const F = require('./fixtures');

const shared = F.sharedPage();
const { fresh } = shared;
let pictures;

before(() => {
  pictures = F.pictureFolder();
});

after(() => {
  pictures.cleanup();
});

const problemsBesides = (...allowed) => F.unexpected(shared.ctx.problems, ...allowed);

// What the report module was told, read through its own report text.
const reportActivity = (page) =>
  page.evaluate(() =>
    Feedback.build({ activity: true })
      .split('\n')
      .filter((l) => /^\d\d:\d\d:\d\d {2}/.test(l))
      .map((l) => l.slice(10))
  );

test('drop → rows; thumbnails arrive late, in any order, or never', async () => {
  const { page, shell } = await fresh();
  await shell.hold('thumbnail');
  await F.loadShots(page, shell, [F.shot(), F.clip(), F.slides()], { paths: ['/p/frames', '/p/clips/take.mov', '/p/holiday'] });
  assert.deepEqual((await shell.calls('scan_sequence')).map((c) => c.args), [
    { paths: ['/p/frames', '/p/clips/take.mov', '/p/holiday'] },
  ]);
  assert.equal(await F.view(page), 'ready');
  assert.deepEqual(await F.rowNames(page), ['shot_####.png', 'take.mov', 'Slideshow · holiday']);
  const asked = await shell.pending('thumbnail');
  assert.deepEqual(asked.map((h) => h.args.cell.mode), ['sequence', 'video', 'slideshow']);
  assert.deepEqual(asked[1].args.cell, F.clip(), 'the shot goes back exactly as it came');

  const thumbs = () =>
    page.$$eval('#shots img.thumb', (imgs) =>
      imgs.map((i) => ({
        shown: getComputedStyle(i).visibility === 'visible',
        loaded: i.complete && i.naturalWidth > 0,
        size: `${i.getBoundingClientRect().width}x${i.getBoundingClientRect().height}`,
      }))
    );
  // The third arrives first, the first is refused, the second points at a file that isn't there.
  await shell.resolveHeld(asked[2].id, pictures.picture);
  await page.waitForFunction(() => document.querySelectorAll('#shots img.thumb')[2].classList.contains('shown'));
  await shell.rejectHeld(asked[0].id, 'no thumbnail');
  await shell.resolveHeld(asked[1].id, pictures.dir + '/missing.jpg');
  await page.waitForFunction(() => {
    const img = document.querySelectorAll('#shots img.thumb')[1];
    return img.getAttribute('src') && img.complete;
  });
  let t = await thumbs();
  assert.deepEqual(t.map((x) => x.shown), [false, false, true]);
  assert.equal(t[2].loaded, true);
  // An empty place of the thumbnail's size stays where no picture is.
  assert.deepEqual(t.map((x) => x.size), ['64x40', '64x40', '64x40']);
  assert.deepEqual(
    (await shell.calls('localFileUrl')).map((c) => c.args),
    [pictures.picture, pictures.dir + '/missing.jpg']
  );

  // Rebuilding the rows reuses the thumbnails and asks for none again.
  await page.click('#shots > li:nth-child(3) .rowbtns button:text-is("↑")');
  await page.waitForFunction(() => document.querySelectorAll('#shots img.thumb')[1].classList.contains('shown'));
  t = await thumbs();
  assert.deepEqual(t.map((x) => x.shown), [false, true, false]);
  assert.equal((await shell.calls('thumbnail')).length, 3);
  assert.deepEqual(problemsBesides(/Failed to load resource/), []);
});

test('a scan refusal: under the drop zone with no shots, in the banner with shots', async () => {
  const { page, shell } = await fresh();
  await shell.rejectOnce('scan_sequence', 'notes.txt: not a picture or video the app can use.');
  await shell.drop(['/p/notes.txt']);
  await page.waitForSelector('#scan-error:not([hidden])');
  assert.equal(await F.text(page, '#scan-error'), 'notes.txt: not a picture or video the app can use.');
  assert.equal(await page.$eval('#scan-error', (e) => e.className), 'note error');
  assert.equal(await F.view(page), 'empty');
  assert.equal(await page.$$eval('.upd-banner', (b) => b.length), 0);

  // The next drop clears the line; its shots load.
  await F.loadShots(page, shell, [F.shot()]);
  assert.equal(await F.isHidden(page, '#scan-error'), true);

  await shell.rejectOnce('scan_sequence', '<b>nope</b> & "no"');
  await shell.drop(['/p/bad']);
  await page.waitForSelector('.upd-banner');
  assert.equal(await F.text(page, '.upd-banner > span'), '<b>nope</b> & "no"');
  assert.equal(await F.view(page), 'ready');
  assert.deepEqual(await F.rowNames(page), ['shot_####.png']);
  assert.equal(await F.isHidden(page, '#scan-error'), true);

  // Skipped items of a scan that found shots: one banner, sentences joined by one space.
  await F.loadShots(page, shell, [F.clip()], { skipped: ['a.txt: not a picture or video the app can use.', 'b: no.'] });
  await page.waitForFunction(() => document.querySelector('.upd-banner span').textContent.startsWith('Skipped'));
  assert.equal(await F.text(page, '.upd-banner > span'), 'Skipped: a.txt: not a picture or video the app can use. b: no.');
  assert.equal(await page.$$eval('.upd-banner', (b) => b.length), 1);
  assert.deepEqual(await reportActivity(page), ['Added 1 shot (sequence)', 'Added 1 shot (video)']);
  assert.deepEqual(problemsBesides(), []);
});

test('soundtracks: dropped alone or with shots, accepted and refused, removed', async () => {
  const { page, shell } = await fresh();
  // Only audio, in the empty view: the first becomes the soundtrack, the rest are ignored.
  await shell.resolveOnce('probe_audio', { duration: 12 });
  await shell.drop(['/m/<b>"song"&co.wav', '/m/other.mp3']);
  await page.waitForSelector('#scan-error:not([hidden])');
  assert.equal(await F.text(page, '#scan-error'), 'Audio added: <b>"song"&co.wav. Now drop your shots.');
  assert.equal(await page.$eval('#scan-error', (e) => e.className), 'note');
  assert.equal(await F.view(page), 'empty');
  assert.deepEqual((await shell.calls('probe_audio')).map((c) => c.args), [{ path: '/m/<b>"song"&co.wav' }]);
  assert.equal((await shell.calls('scan_sequence')).length, 0);

  // Pictures with audio: the pictures are scanned, the audio ignored.
  await F.loadShots(page, shell, [F.shot()], { paths: ['/p/a.png', '/m/x.wav', '/p/b.png'] });
  assert.deepEqual((await shell.calls('scan_sequence')).map((c) => c.args.paths), [['/p/a.png', '/p/b.png']]);
  assert.equal((await shell.calls('probe_audio')).length, 1);
  assert.equal(await F.text(page, '#audio-name'), '<b>"song"&co.wav · 12.0 s');
  assert.equal(await F.isHidden(page, '#remove-audio'), false);
  assert.equal(
    await F.text(page, '#audio-note'),
    'The audio (12.0 s) is longer than the video (2.0 s), so it will be cut off where the video ends.'
  );

  // A refusal in the ready view: in the soundtrack note, the earlier soundtrack stays.
  await shell.rejectOnce('probe_audio', "That file doesn't contain any audio I can use.");
  await shell.drop(['/m/silent.wav']);
  await page.waitForFunction(() => document.getElementById('audio-note').classList.contains('error'));
  assert.equal(await F.text(page, '#audio-note'), "That file doesn't contain any audio I can use.");
  assert.equal(await F.text(page, '#audio-name'), '<b>"song"&co.wav · 12.0 s');

  // Chosen in the dialog: one file, the audio filter.
  await shell.resolveOnce('openDialog', '/m/two.flac');
  await shell.resolveOnce('probe_audio', { duration: 2.06 });
  await page.click('#add-audio');
  await page.waitForFunction(() => document.getElementById('audio-name').textContent.startsWith('two.flac'));
  assert.deepEqual((await shell.calls('openDialog')).map((c) => c.args), [
    {
      directory: false,
      multiple: false,
      filters: [{ name: 'Audio', extensions: ['wav', 'mp3', 'm4a', 'aac', 'aif', 'aiff', 'flac', 'ogg', 'opus'] }],
    },
  ]);
  assert.equal(await F.text(page, '#audio-name'), 'two.flac · 2.1 s');

  await page.click('#remove-audio');
  assert.equal(await F.text(page, '#audio-name'), 'No audio. You can also drop an audio file onto this window.');
  assert.equal(await F.isHidden(page, '#remove-audio'), true);
  assert.equal(await F.isHidden(page, '#audio-note'), true);

  // A refusal with no shots loaded goes under the drop zone.
  await page.click('#clear');
  await shell.rejectOnce('probe_audio', 'Couldn\'t work out how long that audio is.');
  await shell.drop(['/m/broken.ogg']);
  await page.waitForSelector('#scan-error:not([hidden])');
  assert.equal(await page.$eval('#scan-error', (e) => [e.className, e.textContent].join('|')), "note error|Couldn't work out how long that audio is.");
  assert.deepEqual(await reportActivity(page), ['Audio added', 'Added 1 shot (sequence)', 'Audio added']);
  assert.deepEqual(problemsBesides(), []);
});

test('a soundtrack probe still under way: Remove keeps its answer, Make another drops it', async () => {
  const cases = [
    {
      name: 'Remove',
      between: async (page) => page.click('#remove-audio'),
      audioName: 'late.wav · 7.0 s',
    },
    {
      name: 'Make another',
      between: async (page, shell) => {
        await page.click('#render');
        await F.waitForView(page, 'rendering');
        await shell.emit('render-done', '/v/out.mp4');
        await F.waitForView(page, 'done');
        await page.click('#again');
      },
      audioName: 'No audio. You can also drop an audio file onto this window.',
    },
  ];
  for (const c of cases) {
    const { page, shell } = await fresh();
    await F.loadShots(page, shell, [F.shot()]);
    await shell.resolveOnce('probe_audio', { duration: 3 });
    await shell.drop(['/m/first.wav']);
    await page.waitForFunction(() => document.getElementById('audio-name').textContent.startsWith('first.wav'));
    await shell.holdOnce('probe_audio');
    await shell.drop(['/m/late.wav']);
    await shell.waitForCall('probe_audio', 2);
    await c.between(page, shell);
    const [probe] = await shell.pending('probe_audio');
    await shell.resolveHeld(probe.id, { duration: 7 });
    await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
    assert.equal(await F.text(page, '#audio-name'), c.audioName, c.name);
    assert.deepEqual(problemsBesides(), [], c.name);
  }
});

test('dialog buttons: folders, files and the save dialog', async () => {
  const { page, shell } = await fresh();
  await shell.resolveOnce('openDialog', null);
  await page.click('#pick-folder');
  await shell.resolveOnce('openDialog', ['/p/a', '/p/b']);
  await shell.resolveOnce('scan_sequence', { cells: [F.shot(), F.shot({ prefix: 'b_', dir: '/p/b' })], skipped: [] });
  await page.click('#pick-folder');
  await F.waitForView(page, 'ready');
  await shell.resolveOnce('openDialog', '/p/c.png');
  await shell.resolveOnce('scan_sequence', { cells: [F.shot({ prefix: 'c_', dir: '/p/c' })], skipped: [] });
  await page.click('#add-files');
  await page.waitForFunction(() => document.querySelectorAll('#shots > li').length === 3);
  await shell.resolveOnce('openDialog', []);
  await page.click('#add-folder');
  const media = { name: 'Pictures and videos', extensions: ['png', 'jpg', 'jpeg', 'tif', 'tiff', 'tga', 'mp4', 'm4v', 'mov', 'avi', 'mkv', 'webm'] };
  // The choosers open where the last shot added lies, once one has been.
  assert.deepEqual((await shell.calls('openDialog')).map((c) => c.args), [
    { directory: true, multiple: true },
    { directory: true, multiple: true },
    { directory: false, multiple: true, filters: [media], defaultPath: '/p/b' },
    { directory: true, multiple: true, defaultPath: '/p/c' },
  ]);
  assert.deepEqual((await shell.calls('scan_sequence')).map((c) => c.args.paths), [['/p/a', '/p/b'], ['/p/c.png']]);

  // Several shots: the default output is asked for as "Combined" in the first shot's folder.
  assert.deepEqual((await shell.calls('suggest_output')).at(-1).args, { dir: '/p/frames', base: 'Combined' });
  assert.equal(await F.text(page, '#output'), '/p/frames/Combined.mp4');

  for (const [answer, path] of [
    [null, '/p/frames/Combined.mp4'],
    ['/v/my film', '/v/my film.mp4'],
    ['/v/LOUD.MP4', '/v/LOUD.MP4'],
  ]) {
    await shell.resolveOnce('saveDialog', answer);
    await page.click('#change-output');
    await page.waitForFunction((p) => document.getElementById('output').textContent === p, path);
  }
  assert.deepEqual((await shell.calls('saveDialog')).map((c) => c.args), [
    { defaultPath: '/p/frames/Combined.mp4', filters: [{ name: 'MP4 video', extensions: ['mp4'] }] },
    { defaultPath: '/p/frames/Combined.mp4', filters: [{ name: 'MP4 video', extensions: ['mp4'] }] },
    { defaultPath: '/v/my film.mp4', filters: [{ name: 'MP4 video', extensions: ['mp4'] }] },
  ]);
  // From now on the default leaves the user's path alone.
  await F.loadShots(page, shell, [F.clip()]);
  assert.equal(await F.text(page, '#output'), '/v/LOUD.MP4');

  // Start over keeps the folder the choosers open in.
  await page.click('#clear');
  await shell.resolveOnce('openDialog', null);
  await page.click('#pick-folder');
  await shell.waitForCall('openDialog', 5);
  assert.deepEqual((await shell.calls('openDialog')).at(-1).args, {
    directory: true,
    multiple: true,
    defaultPath: F.clip().dir,
  });
  assert.deepEqual(problemsBesides(), []);
});

test('a suggestion that arrives after the user chose a path, or after a newer one, is not used', async () => {
  const { page, shell } = await fresh();
  await shell.hold('suggest_output');
  await F.loadShots(page, shell, [F.shot(), F.clip()]);
  await F.loadShots(page, shell, [F.slides()]);
  const [older, newer] = await shell.pending('suggest_output');
  await shell.resolveHeld(newer.id, '/p/frames/Combined (2).mp4');
  await page.waitForFunction(() => document.getElementById('output').textContent === '/p/frames/Combined (2).mp4');
  await shell.resolveHeld(older.id, '/p/frames/Combined.mp4');
  await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
  assert.equal(await F.text(page, '#output'), '/p/frames/Combined (2).mp4');

  await page.click('#shots > li:nth-child(3) .rowbtns button:text-is("↑")');
  const [pending] = await shell.pending('suggest_output');
  await shell.resolveOnce('saveDialog', '/v/mine.mp4');
  await page.click('#change-output');
  await page.waitForFunction(() => document.getElementById('output').textContent === '/v/mine.mp4');
  await shell.resolveHeld(pending.id, '/p/frames/Combined (3).mp4');
  await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
  assert.equal(await F.text(page, '#output'), '/v/mine.mp4');
});

test('Make video without the question: the options, progress, done, Show in folder, Make another', async () => {
  const { page, shell } = await fresh();
  await shell.resolveOnce('probe_audio', { duration: 5 });
  await shell.drop(['/m/a.wav']);
  await page.waitForSelector('#scan-error:not([hidden])');
  await F.loadShots(page, shell, [F.shot(), F.shot({ prefix: 'b_', width: 1000, height: 562 })]);
  await page.click('#size + .dd .dd-btn');
  await page.click('#size + .dd [role="option"]:has-text("720p")');
  assert.equal(await F.text(page, '#quality-label'), 'High');
  await page.$eval('#quality', (q) => {
    q.value = '4';
    q.dispatchEvent(new Event('input', { bubbles: true }));
  });
  assert.equal(await F.text(page, '#quality-label'), 'Maximum');
  assert.equal(await F.text(page, '#quality-hint'), 'Largest file. Use if you plan to edit the video further.');
  await page.waitForFunction(() => document.getElementById('output').textContent !== '');
  await shell.hold('start_render');
  await page.dblclick('#render');
  await F.waitForView(page, 'rendering');
  assert.equal(await page.$eval('#bar-fill', (b) => b.style.width), '0%');
  assert.equal(await F.text(page, '#progress-text'), 'Starting…');
  const [call] = await shell.pending('start_render');
  const opts = call.args.opts;
  assert.deepEqual(Object.keys(call.args), ['opts']);
  assert.deepEqual(Object.keys(opts), [
    'cells', 'fpsNum', 'fpsDen', 'crf', 'outWidth', 'outHeight', 'output', 'audio', 'retime', 'spherical',
  ]);
  assert.deepEqual(opts, {
    cells: [F.shot(), F.shot({ prefix: 'b_', width: 1000, height: 562 })],
    fpsNum: 24,
    fpsDen: 1,
    crf: 12,
    outWidth: 1280,
    outHeight: 720,
    output: '/p/frames/Combined.mp4',
    audio: '/m/a.wav',
    retime: true,
    spherical: false,
  });
  await shell.resolveHeld(call.id, null);

  for (const [payload, width, line] of [
    [{ frame: 0, total: 96 }, '0%', 'Making the video… 0%'],
    [{ frame: 48, total: 96 }, '50%', 'Making the video… 50%'],
    [{ frame: 200, total: 96 }, '100%', 'Making the video… 100%'],
  ]) {
    await shell.emit('render-progress', payload);
    assert.equal(await page.$eval('#bar-fill', (b) => b.style.width), width);
    assert.equal(await F.text(page, '#progress-text'), line);
  }
  await shell.emit('render-stage', 'Preparing pictures… <i>2</i>');
  assert.equal(await F.text(page, '#progress-text'), 'Preparing pictures… <i>2</i>');
  await shell.emit('render-done', '/v/<b>out</b> & "x".mp4');
  await F.waitForView(page, 'done');
  assert.equal(await F.text(page, '#done-path'), '/v/<b>out</b> & "x".mp4');
  await page.click('#reveal');
  assert.deepEqual((await shell.calls('revealInFolder')).map((c) => c.args), ['/v/<b>out</b> & "x".mp4']);
  // A drop in the done view does nothing but the highlight.
  await shell.dragDrop('enter', ['/p/z']);
  assert.equal(await page.evaluate(() => document.body.classList.contains('dragging')), true);
  await shell.dragDrop('drop', ['/p/z']);
  assert.equal(await page.evaluate(() => document.body.classList.contains('dragging')), false);
  assert.equal((await shell.calls('scan_sequence')).length, 1);

  await page.click('#again');
  assert.equal(await F.view(page), 'empty');
  assert.equal(await F.text(page, '#audio-name'), 'No audio. You can also drop an audio file onto this window.');
  assert.equal((await shell.calls('start_render')).length, 1, 'a double click starts one render');
  assert.deepEqual(await reportActivity(page), [
    'Audio added',
    'Added 2 shots (sequence, sequence)',
    'Render started (2 shots)',
    'Render finished',
  ]);
  assert.deepEqual(problemsBesides(), []);
});

test('Make video with the question: Cancel starts nothing, Keep sends retime false, Re-time true', async () => {
  const { page, shell } = await fresh();
  await F.loadShots(page, shell, [F.clip(), F.shot()]);
  // The first clip's rate became the project's; choosing 24 fps makes the clip differ.
  assert.equal(await page.$eval('#fps', (e) => e.value), '30000/1001');
  await page.click('#fps + .dd .dd-btn');
  await page.click('#fps + .dd [role="option"]:text-is("24 fps")');
  assert.equal(
    await F.text(page, '#fps-note'),
    "A video clip isn't 24 fps: take.mov (29.97 fps). When you make the video you'll be asked whether to re-time them to 24 fps."
  );
  assert.deepEqual(await page.$$eval('#shots > li:first-child .rowwarn', (w) => w.map((e) => e.textContent)), ['29.97 fps, not 24 fps']);

  const question = async () => {
    await page.click('#render');
    await page.waitForSelector('.modal');
    return page.$eval('.modal-card', (c) => ({
      heading: c.querySelector('h2').textContent,
      lines: Array.from(c.querySelectorAll('p, li'), (e) => e.textContent),
      buttons: Array.from(c.querySelectorAll('button'), (b) => `${b.className}:${b.textContent}`),
    }));
  };
  const q = await question();
  assert.equal(q.heading, 'Different frame rates');
  assert.deepEqual(q.lines.slice(0, 2), ["The finished video is 24 fps, but this clip isn't:", 'take.mov: 29.97 fps']);
  assert.deepEqual(q.buttons, [':Cancel', ':Keep their frames (timing will be off)', 'primary-sm:Re-time to 24 fps']);
  await page.click('.modal button:text-is("Cancel")');
  assert.equal(await page.$$eval('.modal', (m) => m.length), 0);
  assert.equal(await F.view(page), 'ready');
  assert.equal((await shell.calls('start_render')).length, 0);

  await question();
  await page.click('.modal button:text-is("Keep their frames (timing will be off)")');
  await F.waitForView(page, 'rendering');
  let [call] = await shell.calls('start_render');
  assert.equal(call.args.opts.retime, false);
  assert.deepEqual([call.args.opts.fpsNum, call.args.opts.fpsDen], [24, 1]);
  assert.match(await F.text(page, '#fps-note'), /Their frames will be used as they are/);

  // Cancelled: back to the ready view with everything as it was, the answer still known.
  await page.click('#cancel');
  assert.deepEqual((await shell.calls('cancel_render')).map((c) => c.args), [{}]);
  assert.equal(await F.view(page), 'rendering');
  await shell.emit('render-cancelled', null);
  await F.waitForView(page, 'ready');
  assert.deepEqual(await F.rowNames(page), ['take.mov', 'shot_####.png']);
  await page.click('#render');
  await F.waitForView(page, 'rendering');
  assert.equal((await shell.calls('start_render')).length, 2, 'no second question');
  await shell.emit('render-cancelled', null);
  await F.waitForView(page, 'ready');

  // Changing the rate forgets the answer; Re-time sends retime true.
  await page.click('#fps + .dd .dd-btn');
  await page.click('#fps + .dd [role="option"]:text-is("25 fps")');
  await question();
  await page.click('.modal button:text-is("Re-time to 25 fps")');
  await F.waitForView(page, 'rendering');
  call = (await shell.calls('start_render')).at(-1);
  assert.equal(call.args.opts.retime, true);
  assert.deepEqual(await reportActivity(page), [
    'Added 2 shots (video, sequence)',
    'Render started (2 shots)',
    'Render cancelled',
    'Render started (2 shots)',
    'Render cancelled',
    'Render started (2 shots)',
  ]);
  assert.deepEqual(problemsBesides(), []);
});

test('failures: a refused render, an encoder error with and without text, Back', async () => {
  const { page, shell } = await fresh();
  await F.loadShots(page, shell, [F.shot()]);
  await shell.rejectOnce('start_render', 'A render is already running.');
  await page.click('#render');
  await F.waitForView(page, 'failed');
  assert.equal(await F.text(page, '#error-text'), 'A render is already running.');
  assert.doesNotMatch(await page.evaluate(() => Feedback.build({ encoder: true })), /Encoder message/);
  await page.click('#back');
  assert.equal(await F.view(page), 'ready');

  await page.click('#render');
  await shell.emit('render-error', '');
  await F.waitForView(page, 'failed');
  assert.equal(await F.text(page, '#error-text'), 'The encoder stopped unexpectedly.');
  await page.click('#back');
  await page.click('#render');
  await shell.emit('render-error', 'Error <b>x</b>\nat line 2');
  await F.waitForView(page, 'failed');
  assert.equal(await F.text(page, '#error-text'), 'Error <b>x</b>\nat line 2');
  assert.match(await page.evaluate(() => Feedback.build({ encoder: true })), /Encoder message[^\n]*\nError <b>x<\/b>\nat line 2/);

  // Back without shots goes to the empty view; the render events work in any view.
  await page.click('#back');
  await page.click('#clear');
  await shell.emit('render-error', 'late');
  await F.waitForView(page, 'failed');
  await page.click('#back');
  assert.equal(await F.view(page), 'empty');
  assert.deepEqual(problemsBesides(), []);
});

test('Start over: late answers bring nothing back; the soundtrack stays; choices reset', async () => {
  const { page, shell } = await fresh();
  await shell.resolveOnce('probe_audio', { duration: 3 });
  await shell.drop(['/m/keep.wav']);
  await page.waitForSelector('#scan-error:not([hidden])');
  await F.loadShots(page, shell, [F.shot({ width: 5000, height: 3000 })]);
  await page.click('#size + .dd .dd-btn');
  await page.click('#size + .dd [role="option"]:has-text("720p")');
  await shell.holdOnce('scan_sequence');
  await shell.hold('thumbnail');
  await shell.drop(['/p/more']);
  await shell.waitForCall('scan_sequence', 2);
  await page.click('#clear');
  assert.equal(await F.view(page), 'empty');
  const [scan] = await shell.pending('scan_sequence');
  await shell.resolveHeld(scan.id, { cells: [F.clip()], skipped: ['x: late.'] });
  for (const h of await shell.pending('thumbnail')) await shell.resolveHeld(h.id, pictures.picture);
  await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
  assert.equal(await F.view(page), 'empty');
  assert.equal(await page.$$eval('#shots > li', (r) => r.length), 0);
  assert.equal(await page.$$eval('.upd-banner', (b) => b.length), 0);
  assert.equal(await page.evaluate(() => Stillreel.reportState().shots.length), 0);

  // The next shots get the default size again, and keep the soundtrack.
  await F.loadShots(page, shell, [F.shot({ width: 5000, height: 3000 })]);
  assert.equal(await page.$eval('#size', (e) => e.value), '1080');
  assert.equal(await F.text(page, '#audio-name'), 'keep.wav · 3.0 s');
  assert.deepEqual(problemsBesides(), []);
});

test('a refused command leaves the page as it was', async () => {
  const { page, shell } = await fresh();
  await F.loadShots(page, shell, [F.shot(), F.clip({ hasAudio: true })]);
  const snapshot = () =>
    page.evaluate(() => ({
      view: document.body.getAttribute('data-view'),
      rows: Array.from(document.querySelectorAll('#shots .name'), (e) => e.textContent),
      total: document.getElementById('total-line').textContent,
      fps: document.getElementById('fps').value,
      size: document.getElementById('size').value,
      output: document.getElementById('output').textContent,
      audio: document.getElementById('audio-name').textContent,
    }));
  const beforeAll = await snapshot();
  await shell.rejectOnce('scan_sequence', 'Nothing usable was dropped.');
  await shell.drop(['/p/x']);
  await page.waitForSelector('.upd-banner');
  await shell.rejectOnce('probe_audio', 'no audio');
  await shell.drop(['/m/x.mp3']);
  await page.waitForSelector('#audio-note.error');
  await shell.rejectOnce('openDialog', 'dialog failed');
  await page.click('#add-files');
  await page.waitForFunction(() => document.querySelector('.upd-banner span').textContent === 'dialog failed');
  assert.deepEqual(await snapshot(), beforeAll);
  assert.deepEqual(problemsBesides(), []);
});

test('drops are ignored while rendering and in the failed view', async () => {
  const { page, shell } = await fresh();
  await F.loadShots(page, shell, [F.shot()]);
  await page.click('#render');
  await F.waitForView(page, 'rendering');
  await shell.drop(['/p/more', '/m/a.wav']);
  await shell.emit('render-error', 'boom');
  await F.waitForView(page, 'failed');
  await shell.drop(['/p/more']);
  assert.equal((await shell.calls('scan_sequence')).length, 1);
  assert.equal((await shell.calls('probe_audio')).length, 0);
  // "leave" and "over" switch the highlight off and on.
  for (const [type, on] of [['over', true], ['leave', false], ['enter', true], ['drop', false]]) {
    await shell.dragDrop(type, []);
    assert.equal(await page.evaluate(() => document.body.classList.contains('dragging')), on, type);
  }
});

test('shots that arrive while a render runs wait in the list without leaving the rendering view', async () => {
  const { page, shell } = await fresh();
  await F.loadShots(page, shell, [F.shot()]);
  await shell.holdOnce('scan_sequence');
  await shell.drop(['/p/second']);
  await shell.waitForCall('scan_sequence', 2);
  await page.click('#render');
  await F.waitForView(page, 'rendering');
  const [scan] = await shell.pending('scan_sequence');
  await shell.resolveHeld(scan.id, { cells: [F.clip()], skipped: [] });
  await page.waitForFunction(() => Stillreel.reportState().shots.length === 2);
  assert.equal(await F.view(page), 'rendering');
  await shell.emit('render-cancelled', null);
  await F.waitForView(page, 'ready');
  assert.deepEqual(await F.rowNames(page), ['shot_####.png', 'take.mov']);
});
