// ==UserScript==
// @name         Numbered pages
// @namespace    https://ovcore.test/fixtures
// @include      /^http:\/\/a\.site\.test\/re\/\d+\.html$/
// @exclude      http://a.site.test/re/2*
// @noframes
// @grant        none
// ==/UserScript==
window.regexRun = location.pathname;
