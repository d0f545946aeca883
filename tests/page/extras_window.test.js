'use strict';
// The real application window (a test build of it under Xvfb): the page's config and policy agree
// with the build setting, and copying a report reaches the X clipboard. Needs a build (tools/build.sh,
// or SRL_BUILD_DIR); skipped without one.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const ROOT = path.join(__dirname, '..', '..');
const BUILD = process.env.SRL_BUILD_DIR || path.join(ROOT, 'build');
const APP = path.join(BUILD, 'stillreel-window-test');
const SETTINGS = path.join(BUILD, 'generated', 'build_settings.hpp');

function missing() {
  if (!fs.existsSync(APP)) return `no ${APP}`;
  if (!fs.existsSync(SETTINGS)) return `no ${SETTINGS}`;
  const found = spawnSync('sh', ['-c', 'command -v Xvfb && /usr/bin/python3 -c "import Xlib.ext.xtest"']);
  if (found.status !== 0) return 'no Xvfb or python3-xlib';
  return null;
}

const why = missing();

test('real window: build setting, policy and clipboard', { skip: why || false }, (t) => {
  const run = spawnSync('/usr/bin/python3', [path.join(__dirname, 'extras_window.py'), '--build', BUILD], {
    encoding: 'utf8',
    timeout: 600000,
  });
  const out = `${run.stdout || ''}${run.stderr || ''}`;
  for (const line of out.split('\n')) if (line.trim()) t.diagnostic(line);
  assert.strictEqual(run.status, 0, out);
});
