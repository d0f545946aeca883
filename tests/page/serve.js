'use strict';
// A small static server for the page tests: serves src/ on 127.0.0.1 with the application's
// content-security policy, plus (for thumbnails in tests) real local files under /__local/.
const http = require('node:http');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const SRC = path.join(__dirname, '..', '..', 'src');

// The shell's schemes, in both forms the web view addresses them (custom scheme, http origin on a
// localhost subdomain). Kept here only, so a change in the shell is one edit.
const LOCAL_FILE_SCHEME = 'srl-file';
const BRIDGE_SCHEME = 'ipc';
const SITE = 'https://stillreel.example';
const SUPPORT_EMAIL = 'support@stillreel.example';

function schemeForms(name) {
  return [`${name}:`, `http://${name}.localhost`];
}

// The application's policy, plus the script directive the shell adds when it serves the page.
const CSP = [
  "default-src 'self'",
  ['img-src', "'self'", ...schemeForms(LOCAL_FILE_SCHEME), 'data:'].join(' '),
  "style-src 'self' 'unsafe-inline'",
  ['connect-src', ...schemeForms(BRIDGE_SCHEME), SITE].join(' '),
  "script-src 'self'",
].join('; ');

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.png': 'image/png',
  '.jpg': 'image/jpeg',
  '.jpeg': 'image/jpeg',
  '.json': 'application/json',
};

function isInside(file, roots) {
  return roots.some((root) => {
    const rel = path.relative(root, file);
    return rel !== '' && !rel.startsWith('..') && !path.isAbsolute(rel);
  });
}

// Starts the server. options.localRoots: folders whose files /__local/<absolute path> may serve
// (default: the system's temporary folder). Resolves to {origin, url, port, localUrl(path), close()}.
function startServer(options = {}) {
  const root = options.root || SRC;
  const localRoots = (options.localRoots || [os.tmpdir()]).map((r) => fs.realpathSync(r));
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    // The browser asks for an icon the page doesn't have; the shell's window never does.
    if (url.pathname === '/favicon.ico') {
      res.writeHead(204);
      res.end();
      return;
    }
    let file;
    if (url.pathname.startsWith('/__local/')) {
      file = path.resolve(decodeURIComponent(url.pathname.slice('/__local'.length)));
      try {
        file = fs.realpathSync(file);
      } catch (_) {
        file = null;
      }
      if (file && !isInside(file, localRoots)) file = null;
    } else {
      const name = decodeURIComponent(url.pathname).replace(/^\/+/, '') || 'index.html';
      file = path.resolve(root, name);
      if (!isInside(file, [root])) file = null;
    }
    let body = null;
    try {
      if (file && fs.statSync(file).isFile()) body = fs.readFileSync(file);
    } catch (_) {
      body = null;
    }
    if (body === null) {
      res.writeHead(404, { 'Content-Type': 'text/plain', 'Cache-Control': 'no-store' });
      res.end('not found');
      return;
    }
    const headers = {
      'Content-Type': TYPES[path.extname(file).toLowerCase()] || 'application/octet-stream',
      'Cache-Control': 'no-store',
    };
    if (headers['Content-Type'].startsWith('text/html')) headers['Content-Security-Policy'] = CSP;
    res.writeHead(200, headers);
    res.end(body);
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const port = server.address().port;
      const origin = `http://127.0.0.1:${port}`;
      resolve({
        origin,
        port,
        url: `${origin}/index.html`,
        localUrl: (p) => `${origin}/__local${p.split('/').map(encodeURIComponent).join('/')}`,
        close: () =>
          new Promise((done) => {
            server.closeAllConnections();
            server.close(() => done());
          }),
      });
    });
  });
}

module.exports = { startServer, CSP, SRC, SITE, SUPPORT_EMAIL, LOCAL_FILE_SCHEME, BRIDGE_SCHEME };
