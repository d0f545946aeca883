// The dialog add-on's part of the page interface: open and save dialogs.
(function () {
  'use strict';
  const shell = window.__stillreel;
  if (!shell || shell.openDialog) return;
  shell.openDialog = (options) => shell.__call('dialog:open', options === undefined ? {} : options);
  shell.saveDialog = (options) => shell.__call('dialog:save', options === undefined ? {} : options);
})();
