// The page's runtime in the desktop window: calls go to the shell through the
// script message handler "orvane" and are answered by id; events and answers
// come back through window.__orvaneHost, which the shell calls.
(() => {
  'use strict';
  const pending = new Map();
  const handlers = new Map();
  let next = 1;
  const post = (msg) => window.webkit.messageHandlers.orvane.postMessage(JSON.stringify(msg));
  Object.defineProperty(window, '__orvaneHost', {
    value: Object.freeze({
      settle(id, ok, value) {
        const p = pending.get(id);
        if (!p) return;
        pending.delete(id);
        if (ok) p.resolve(value); else p.reject(new Error(String(value)));
      },
      emit(name, payload) {
        for (const fn of handlers.get(name) || []) {
          try { fn(payload); } catch (e) { console.error(e); }
        }
      },
    }),
  });
  window.orvane = Object.freeze({
    platform: 'linux',
    call(name, ...args) {
      return new Promise((resolve, reject) => {
        const id = next++;
        pending.set(id, { resolve, reject });
        try {
          post({ kind: 'call', id, name: String(name), args });
        } catch (e) {
          pending.delete(id);
          reject(e);
        }
      });
    },
    on(name, fn) {
      if (!handlers.has(name)) handlers.set(name, []);
      handlers.get(name).push(fn);
    },
    minimise() { post({ kind: 'minimise' }); },
    quit() { post({ kind: 'quit' }); },
    openURL(url) { post({ kind: 'openURL', url: String(url) }); },
  });
  // The window has no title bar: the page's top bar (class "drag") moves it.
  window.addEventListener('mousedown', (e) => {
    if (e.button !== 0 || !(e.target instanceof Element)) return;
    if (!e.target.closest('.drag') || e.target.closest('button, a, input, select, textarea, .nodrag')) return;
    e.preventDefault();
    post({ kind: 'drag' });
  });
  // Tells the shell when the page has first been painted.
  window.addEventListener('DOMContentLoaded', () => {
    requestAnimationFrame(() => requestAnimationFrame(() => post({ kind: 'painted' })));
  });
})();
