// The page's runtime in the browser harness: calls are POSTed to /_call and
// answered in the reply; events arrive as Server-Sent Events from /_events.
(() => {
  'use strict';
  const handlers = new Map();
  let source = null;
  const listen = () => {
    if (source) return;
    source = new EventSource('/_events');
    source.onmessage = (ev) => {
      let msg;
      try { msg = JSON.parse(ev.data); } catch { return; }
      for (const fn of handlers.get(msg.name) || []) {
        try { fn(msg.payload); } catch (e) { console.error(e); }
      }
    };
  };
  let next = 1;
  const post = (path, body) => fetch(path, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
  window.orvane = Object.freeze({
    platform: 'linux',
    async call(name, ...args) {
      const res = await post('/_call', { id: next++, name: String(name), args });
      const text = await res.text();
      if (!res.ok) throw new Error(text);
      return JSON.parse(text).result;
    },
    on(name, fn) {
      if (!handlers.has(name)) handlers.set(name, []);
      handlers.get(name).push(fn);
      listen();
    },
    minimise() { post('/_window', { action: 'minimise' }); },
    quit() { post('/_window', { action: 'quit' }); },
    openURL(url) { post('/_window', { action: 'openURL', url: String(url) }); },
  });
  listen();
})();
