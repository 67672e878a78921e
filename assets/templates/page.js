// The runtime every built-in page shares: configuration, messages in the
// reader's language, calls to the browser API and the pop-up rule.
var ovPage = (function () {
  'use strict';

  var MESSAGES = JSON.parse(document.getElementById('ov-messages').textContent);
  var RTL_LOCALES = ['ar', 'fa'];

  // The defaults of the page, replaced member by member by the configuration
  // the core rendered into the page. An unrendered template (the marker still
  // in place) does not parse: the page then runs on its defaults.
  function configure(defaults, parse) {
    var config = Object.assign({}, defaults);
    var given = null;
    try {
      given = parse();
    } catch (e) {
      given = null;
    }
    if (given && typeof given === 'object') {
      Object.keys(given).forEach(function (name) {
        config[name] = given[name];
      });
    }
    return config;
  }

  // The full tag first ("pt-br"), then its language ("pt"), then English.
  function pickLocale(locale) {
    var tag = String(locale || '').toLowerCase().replace(/_/g, '-');
    if (Object.prototype.hasOwnProperty.call(MESSAGES, tag)) {
      return tag;
    }
    var language = tag.slice(0, 2);
    return Object.prototype.hasOwnProperty.call(MESSAGES, language) ? language : 'en';
  }

  function hostOf(url) {
    try {
      return new URL(url).hostname;
    } catch (e) {
      return '';
    }
  }

  function makeTranslator(config) {
    var locale = pickLocale(config.locale);
    var dictionary = MESSAGES[locale];
    var pageUrl = String(config.pageUrl || config.requestUrl || config.url || '');
    var host = String(config.host || config.domain || hostOf(pageUrl));
    var translate = function (key) {
      var text = dictionary[key] || MESSAGES.en[key] || '';
      return text.split('(var.Host)').join(host).split('(var.PageUrl)').join(pageUrl);
    };
    translate.locale = locale;
    return translate;
  }

  // Fills every element that names a message; texts go in as text, never as
  // markup, since the variables come from the blocked site's address.
  function localise(config) {
    var t = makeTranslator(config);
    document.documentElement.lang = t.locale;
    document.documentElement.dir = RTL_LOCALES.indexOf(t.locale) >= 0 ? 'rtl' : 'ltr';
    document.querySelectorAll('[data-key]').forEach(function (element) {
      element.textContent = t(element.getAttribute('data-key'));
    });
    document.querySelectorAll('[data-key-placeholder]').forEach(function (element) {
      element.setAttribute('placeholder', t(element.getAttribute('data-key-placeholder')));
    });
    return t;
  }

  // Attribute names of a Set-Cookie line (RFC 6265bis).
  var COOKIE_ATTRIBUTES = ['domain', 'path', 'expires', 'max-age', 'secure', 'samesite', 'partitioned'];

  // The core hands its cookies over in a header the page can read (pages may
  // not see Set-Cookie); each ';'-separated part becomes a document cookie.
  // A part that is a cookie attribute ("Domain=.example.org", "Path=/")
  // stays with the cookie before it: set alone it would be a cookie named
  // "Path", and the cookie would lose its scope.
  function adoptCookies(response) {
    var header = response.headers.get('X-Set-Cookie');
    var cookies = [];
    (header || '').split(';').forEach(function (part) {
      var text = part.trim();
      var name = text.split('=')[0].trim().toLowerCase();
      if (!text) {
        return;
      }
      if (cookies.length && COOKIE_ATTRIBUTES.indexOf(name) >= 0) {
        cookies[cookies.length - 1] += '; ' + text;
      } else {
        cookies.push(text);
      }
    });
    cookies.forEach(function (cookie) {
      document.cookie = cookie;
    });
  }

  // Sends a call to the browser API on the page's own host. `query` is the
  // call the core signed into the page (the page cannot sign: whatever it
  // could sign with, any page could read), `extra` the members the page adds
  // itself. Resolves with the answer's text; rejects on a network failure or
  // an error status.
  function call(config, query, extra) {
    // encodeURIComponent, not URLSearchParams: the core decodes "%XX" once and
    // keeps "+" as it is, so a space must travel as "%20".
    var pairs = query ? [String(query)] : [];
    Object.keys(extra).forEach(function (name) {
      pairs.push(encodeURIComponent(name) + '=' + encodeURIComponent(String(extra[name])));
    });
    var init = { credentials: 'same-origin', headers: { 'X-Ovcore-Api': '1' } };
    return fetch(String(config.apiPath) + '?' + pairs.join('&'), init).then(function (response) {
      adoptCookies(response);
      if (!response.ok) {
        throw new Error('browser api answered ' + response.status);
      }
      return response.text();
    });
  }

  // A blocked page opened as a pop-up would only leave an empty window in
  // front of the site that opened it.
  function closeIfPopup(config) {
    if (config.blockPopups !== true || !window.opener || window.opener === window) {
      return false;
    }
    try {
      window.opener.focus();
    } catch (e) {
      // A cross-origin opener may refuse; closing still matters more.
    }
    window.close();
    return true;
  }

  function show(element, visible) {
    element.hidden = !visible;
  }

  function goBack() {
    if (history.length > 1) {
      history.back();
    } else {
      window.close();
    }
  }

  // Configures and localises the page; `closing` tells the page's own
  // script that the pop-up rule is closing the window.
  function start(defaults, parse) {
    var config = configure(defaults, parse);
    var t = localise(config);
    var closing = closeIfPopup(config);
    var back = document.getElementById('go-back');
    if (back) {
      back.addEventListener('click', goBack);
    }
    return { config: config, t: t, closing: closing };
  }

  return {
    start: start,
    call: call,
    show: show,
  };
})();
