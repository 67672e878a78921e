// ==UserScript==
// @name         Early
// @namespace    https://ovcore.test/fixtures
// @include      http://a.site.test/*
// @grant        none
// @run-at       document-start
// ==/UserScript==
window.earlyRun = { state: document.readyState, body: document.body !== null };
