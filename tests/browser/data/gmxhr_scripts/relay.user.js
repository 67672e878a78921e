// ==UserScript==
// @name         Relay
// @namespace    https://ovcore.test/gmxhr
// @version      1.0
// @description  Lends its GM_xmlhttpRequest to the test, which drives it from the page
// @match        http://page.site.test/*
// @grant        GM_xmlhttpRequest
// @grant        GM.xmlHttpRequest
// @connect      *
// @run-at       document-start
// ==/UserScript==

// What a callback received, as plain data the test can compare.
async function seen(kind, r) {
  const out = {
    kind,
    readyState: r.readyState,
    status: r.status,
    statusText: r.statusText,
    finalUrl: r.finalUrl,
    responseHeaders: r.responseHeaders,
    error: r.error,
  };
  if (kind !== 'load') {
    return out;
  }
  if (r.response instanceof ArrayBuffer) {
    out.bytes = Array.from(new Uint8Array(r.response));
  } else if (r.response instanceof Blob) {
    out.blobType = r.response.type;
    out.bytes = Array.from(new Uint8Array(await r.response.arrayBuffer()));
  } else {
    out.responseText = r.responseText;
  }
  return out;
}

// gmx(details): one GM_xmlhttpRequest, resolved with what its callbacks saw
// (the final one, and the names of all in order).
window.gmx = (details, options = {}) => new Promise((resolve) => {
  const calls = [];
  const note = (name, end) => (r) => {
    calls.push(name);
    if (end) {
      seen(name.slice(2), r).then((out) => resolve({ ...out, calls }));
    }
  };
  const control = GM_xmlhttpRequest({
    ...details,
    onreadystatechange: note('onreadystatechange', false),
    onloadstart: note('onloadstart', false),
    onloadend: note('onloadend', false),
    onload: note('onload', true),
    onerror: note('onerror', true),
    ontimeout: note('ontimeout', true),
    onabort: note('onabort', true),
  });
  if (options.abortAfter !== undefined) {
    setTimeout(() => control.abort(), options.abortAfter);
  }
});

// gmxPromise(details): GM.xmlHttpRequest, resolved or rejected.
window.gmxPromise = (details) => GM.xmlHttpRequest(details).then(
  (r) => seen('load', r),
  (r) => seen('rejected', r));
