// The opener add-on's part of the page interface: open a URL, show a file in the file manager, open a
// path with its default program.
(function () {
  'use strict';
  const shell = window.__stillreel;
  if (!shell || shell.openUrl) return;
  shell.openUrl = (url) => shell.__call('opener:open_url', {url: String(url)});
  shell.revealInFolder = (path) => shell.__call('opener:reveal_item', {path: String(path)});
  shell.openPath = (path) => shell.__call('opener:open_path', {path: String(path)});
})();
