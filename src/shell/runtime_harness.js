// The page's runtime in the browser harness: calls are POSTed to /_call and
// answered in the reply; events arrive as Server-Sent Events from /_events.
// Events are numbered and an answer carries the number of events sent before
// it: the answer is handed out once those events have been delivered, so
// that the page sees them in the order the shell sent them (as in the
// desktop window), not in the order two connections happen to bring them.
// The harness answers only requests with its run's token: it is in the page's
// own address (?token=..., as the harness prints it), which no page of
// another origin can read, and goes with every request to the harness's
// endpoints (a header; the event stream, which cannot send headers, in its
// address).
(() => {
  'use strict';
  const token = new URLSearchParams(location.search).get('token') || '';
  const handlers = new Map();
  let source = null;
  let seen = -1;         // the number of the last event delivered (or skipped)
  const waiting = [];    // answers held back: { seq, settle }
  const release = () => {
    for (let i = waiting.length - 1; i >= 0; i--) {
      if (waiting[i].seq <= seen) waiting.splice(i, 1)[0].settle();
    }
  };
  const listen = () => {
    if (source) return;
    source = new EventSource('/_events?token=' + encodeURIComponent(token));
    source.onmessage = (ev) => {
      let msg;
      try { msg = JSON.parse(ev.data); } catch { return; }
      if (typeof msg.name === 'string') {
        for (const fn of handlers.get(msg.name) || []) {
          try { fn(msg.payload); } catch (e) { console.error(e); }
        }
      }
      if (typeof msg.seq === 'number' && msg.seq > seen) {
        seen = msg.seq;
        release();
      }
    };
  };
  // Waits until the events numbered up to seq were delivered; a stream that
  // does not bring them within 2 s (broken, not yet open) holds nothing back.
  const after = (seq) => new Promise((resolve) => {
    if (typeof seq !== 'number' || seq <= seen) return resolve();
    const entry = { seq, settle: () => { clearTimeout(timer); resolve(); } };
    const timer = setTimeout(() => {
      const i = waiting.indexOf(entry);
      if (i >= 0) waiting.splice(i, 1);
      resolve();
    }, 2000);
    waiting.push(entry);
  });
  let next = 1;
  const post = (path, body) => fetch(path, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Orvane-Token': token },
    body: JSON.stringify(body),
  });
  window.orvane = Object.freeze({
    platform: 'linux',
    async call(name, ...args) {
      const res = await post('/_call', { id: next++, name: String(name), args });
      const text = await res.text();
      if (!res.ok) throw new Error(text);
      const answer = JSON.parse(text);
      await after(answer.seq);
      return answer.result;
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
