// The opener add-on's start-up script: a primary click on a web, mail or telephone link that asks for a
// new window (or is clicked with Control or Shift) opens the address through the opener instead.
(function () {
  'use strict';
  window.addEventListener('click', (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const link = e.target && e.target.closest ? e.target.closest('a[href]') : null;
    if (!link) return;
    let url;
    try {
      url = new URL(link.href, document.baseURI);
    } catch (err) {
      return;
    }
    if (!['http:', 'https:', 'mailto:', 'tel:'].includes(url.protocol)) return;
    if (link.target !== '_blank' && !e.ctrlKey && !e.shiftKey) return;
    e.preventDefault();
    if (window.__stillreel && window.__stillreel.openUrl) window.__stillreel.openUrl(url.href).catch(() => {});
  });
})();
