// ==UserScript==
// @name         Visit counter
// @name:de      Besuchszähler
// @namespace    https://ovcore.test/fixtures
// @version      1.2
// @description  Counts visits and keeps typed values
// @match        http://a.site.test/*
// @exclude      http://a.site.test/private/*
// @require      lib/answer.js
// @resource     greeting greeting.txt
// @grant        GM_getValue
// @grant        GM_setValue
// @grant        GM.setValue
// @grant        GM.getValue
// @grant        GM.listValues
// @grant        GM.deleteValue
// @grant        GM_getResourceText
// @grant        GM_getResourceURL
// @grant        GM_info
// @run-at       document-end
// @unknownkey   ignored
// ==/UserScript==
window.counterRun = {
  state: document.readyState,
  count: GM_getValue('count', 0) + 1,
  typed: GM_getValue('typed', null),
  answer: window.libAnswer,
  greeting: GM_getResourceText('greeting'),
  greetingUrl: GM_getResourceURL('greeting'),
  info: { name: GM_info.script.name, version: GM_info.script.version, namespace: GM_info.script.namespace },
  promiseType: typeof GM.getValue('count').then,
};
GM_setValue('count', window.counterRun.count);
window.counterSaved = Promise.all([
  GM.setValue('typed', { list: [1, 'é', true, null], text: 'a b+c&d%e', empty: '', number: 5.5 }),
  GM.setValue('empty', ''),
  GM.setValue('gone', 1).then(() => GM.deleteValue('gone')),
]).then(() => GM.listValues());
