// The shell's page interface: one page-wide object through which the page reaches the native side.
// Injected at document start, before the page's own scripts.
(function () {
  'use strict';
  if (window.__stillreel) return;
  const key = '__SRL_BRIDGE_KEY__';
  const config = Object.freeze(__SRL_CONFIG__);
  const localFileOrigin = '__SRL_LOCAL_FILE_ORIGIN__';
  const bridge = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.stillreel;

  function errorText(e) {
    if (typeof e === 'string') return e;
    if (e && typeof e.message === 'string') return e.message;
    return String(e);
  }

  // Every answer arrives as {ok: value} or {err: text}; a refusal rejects with the text itself.
  function send(message) {
    if (!bridge) return Promise.reject('The native side is not available');
    message.key = key;
    let text;
    try {
      text = JSON.stringify(message);
    } catch (e) {
      return Promise.reject(errorText(e));
    }
    return bridge.postMessage(text).then(
      (answer) => {
        if (answer && typeof answer === 'object' && 'err' in answer) throw answer.err;
        return answer && typeof answer === 'object' && 'ok' in answer ? answer.ok : null;
      },
      (e) => {
        throw errorText(e);
      });
  }

  function call(op, args) {
    return send({kind: 'op', op: String(op), args: args === undefined ? {} : args});
  }

  const listeners = new Map();
  const dragHandlers = new Set();

  function runHandlers(handlers, payload) {
    for (const handler of Array.from(handlers)) {
      try {
        handler(payload);
      } catch (e) {
        // Report like any uncaught error without stopping the other handlers.
        setTimeout(() => {
          throw e;
        });
      }
    }
  }

  // Called by the native side with an event, or with a drag notification.
  function deliver(kind, name, payload) {
    if (kind === 'drag') runHandlers(dragHandlers, payload);
    else if (listeners.has(name)) runHandlers(listeners.get(name), payload);
  }

  function listen(event, handler) {
    const name = String(event);
    return call('event:listen', {event: name}).then(() => {
      if (!listeners.has(name)) listeners.set(name, new Set());
      const entry = (payload) => handler(payload);
      listeners.get(name).add(entry);
      return () => {
        const set = listeners.get(name);
        if (set) set.delete(entry);
        call('event:unlisten', {event: name}).catch(() => {});
      };
    });
  }

  function onDragDrop(handler) {
    return call('event:listen', {event: 'drag-drop'}).then(() => {
      const entry = (payload) => handler(payload);
      dragHandlers.add(entry);
      return () => {
        dragHandlers.delete(entry);
        call('event:unlisten', {event: 'drag-drop'}).catch(() => {});
      };
    });
  }

  // Same escaping as the native side: every byte of the UTF-8 path outside A-Z a-z 0-9 - . _ ~ and "/".
  function encodeSegment(segment) {
    let text = segment;
    try {
      return encodeURIComponent(text).replace(/[!'()*]/g, (c) => '%' + c.charCodeAt(0).toString(16).toUpperCase());
    } catch (e) {
      text = text.replace(/[\uD800-\uDFFF]/g, '\uFFFD');
      return encodeURIComponent(text).replace(/[!'()*]/g, (c) => '%' + c.charCodeAt(0).toString(16).toUpperCase());
    }
  }

  function localFileUrl(path) {
    const text = String(path);
    const absolute = text.startsWith('/') ? text : '/' + text;
    return localFileOrigin + absolute.split('/').map(encodeSegment).join('/');
  }

  const api = {
    invoke: (cmd, args) => send({kind: 'command', name: String(cmd), args: args === undefined ? {} : args}),
    listen,
    onDragDrop,
    localFileUrl,
    appVersion: () => call('app:version', {}),
    config,
  };
  Object.defineProperty(api, '__call', {value: call});
  Object.defineProperty(window, '__stillreel', {value: api, enumerable: false});
  Object.defineProperty(window, '__stillreelDeliver', {value: deliver, enumerable: false});
})();
