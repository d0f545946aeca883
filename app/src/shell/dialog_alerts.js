// The dialog add-on's start-up script: its message dialogs in place of the page's alert and
// confirmation boxes. Neither blocks the page: alert shows the message and returns at once; confirm
// answers with a promise of the choice, false when the dialog can't be shown.
(function () {
  'use strict';
  const shell = window.__stillreel;
  if (!shell || !shell.message) return;
  window.alert = (text) => {
    shell.message(text).catch(() => {});
  };
  window.confirm = (text) => shell.confirm(text).then((yes) => yes === true, () => false);
})();
