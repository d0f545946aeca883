// The dialog add-on's part of the page interface: open and save dialogs, and message dialogs.
(function () {
  'use strict';
  const shell = window.__stillreel;
  if (!shell || shell.openDialog) return;
  const withOptions = (options) => (options === undefined ? {} : options);
  const messageArgs = (text, options) =>
    Object.assign({}, typeof options === 'string' ? {title: options} : options, {
      message: text === undefined ? '' : String(text),
    });
  shell.openDialog = (options) => shell.__call('dialog:open', withOptions(options));
  shell.saveDialog = (options) => shell.__call('dialog:save', withOptions(options));
  shell.message = (text, options) => shell.__call('dialog:message', messageArgs(text, options));
  shell.ask = (text, options) => shell.__call('dialog:ask', messageArgs(text, options));
  shell.confirm = (text, options) => shell.__call('dialog:confirm', messageArgs(text, options));
})();
