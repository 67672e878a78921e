// ==UserScript==
// @name         Styled
// @namespace    https://ovcore.test/fixtures
// @match        *://a.site.test/csp.html
// @grant        GM_addStyle
// ==/UserScript==
window.styledRun = { state: document.readyState };
GM_addStyle('#box { color: rgb(1, 2, 3); }');
