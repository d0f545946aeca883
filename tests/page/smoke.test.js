'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');

test('the page folder holds exactly the five page files', () => {
  const files = fs.readdirSync(path.join(__dirname, '..', '..', 'src')).sort();
  assert.deepStrictEqual(files, ['feedback.js', 'index.html', 'main.js', 'style.css', 'updates.js']);
});
