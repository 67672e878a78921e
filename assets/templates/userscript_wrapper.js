/* ovcore userscript wrapper 1.0 */
// Runs the userscripts the core selected for this page, each with the GM
// functions it was granted. The core substitutes the configuration below
// (JSON values); see core/proxy/browserapi/README.md for the protocol.
(function () {
  'use strict';

  var config = {
    apiHost: $_xhrDomain_,
    capability: $_authToken_,
    leftToken: $_leftToken_,
    rightToken: $_rightToken_,
    scripts: $_userscripts_,
  };

  var API_PATH = '/orvane-ajax-api/api';
  // The members the browser API signs, in the order it concatenates them.
  var SIGNED_MEMBERS = ['type', 'unique_name', 'variable_key', 'variable_value', 'url'];
  var ALIASES = {
    'GM.setValue': 'GM_setValue',
    'GM.getValue': 'GM_getValue',
    'GM.deleteValue': 'GM_deleteValue',
    'GM.listValues': 'GM_listValues',
    'GM.xmlHttpRequest': 'GM_xmlhttpRequest',
  };

  var K = [
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
  ];

  function rotr(x, n) {
    return (x >>> n) | (x << (32 - n));
  }

  // SHA-256 (FIPS 180-4) of the UTF-8 bytes of `text`, as lowercase hex.
  // Pages are often plain HTTP, where crypto.subtle does not exist.
  function sha256Hex(text) {
    var bytes = new TextEncoder().encode(text);
    var blocks = Math.ceil((bytes.length + 9) / 64);
    var padded = new Uint8Array(blocks * 64);
    padded.set(bytes);
    padded[bytes.length] = 0x80;
    var view = new DataView(padded.buffer);
    view.setUint32(padded.length - 8, Math.floor(bytes.length / 0x20000000));
    view.setUint32(padded.length - 4, (bytes.length * 8) >>> 0);
    var h = [0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
             0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19];
    var w = new Array(64);
    for (var block = 0; block < blocks; block++) {
      for (var i = 0; i < 64; i++) {
        if (i < 16) {
          w[i] = view.getUint32(block * 64 + i * 4);
        } else {
          var s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >>> 3);
          var s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >>> 10);
          w[i] = (w[i - 16] + s0 + w[i - 7] + s1) | 0;
        }
      }
      var a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
      for (var j = 0; j < 64; j++) {
        var t1 = (k + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + K[j] + w[j]) | 0;
        var t2 = ((rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c))) | 0;
        k = g;
        g = f;
        f = e;
        e = (d + t1) | 0;
        d = c;
        c = b;
        b = a;
        a = (t1 + t2) | 0;
      }
      h = [h[0] + a, h[1] + b, h[2] + c, h[3] + d, h[4] + e, h[5] + f, h[6] + g, h[7] + k].map(
        function (x) {
          return x | 0;
        });
    }
    return h.map(function (x) {
      return ('00000000' + (x >>> 0).toString(16)).slice(-8);
    }).join('');
  }

  function signature(members) {
    var text = String(config.leftToken || '');
    SIGNED_MEMBERS.forEach(function (name) {
      if (members[name] !== undefined) {
        text += String(members[name]);
      }
    });
    return sha256Hex(text + String(config.rightToken || ''));
  }

  // The URL of one command call: the API host (the page's own host when
  // none is configured) with the members, "&sn=" and "&ust=".
  function commandUrl(members) {
    var query = Object.keys(members).map(function (name) {
      return encodeURIComponent(name) + '=' + encodeURIComponent(members[name]);
    }).join('&');
    query += '&sn=' + signature(members) + '&ust=' + encodeURIComponent(config.capability);
    return location.protocol + '//' + (config.apiHost || location.host) + API_PATH + '?' + query;
  }

  // One command call: GET to its URL. Resolves with the answer's JSON;
  // rejects with the core's error text.
  function call(members) {
    return fetch(commandUrl(members), { headers: { 'X-Ovcore-Api': '1' }, credentials: 'omit', cache: 'no-store' })
      .then(function (response) {
        return response.text().then(function (text) {
          var answer;
          try {
            answer = JSON.parse(text);
          } catch (error) {
            throw new Error(text || 'HTTP ' + response.status);
          }
          if (!answer || answer.result !== true) {
            throw new Error((answer && answer.error) || 'HTTP ' + response.status);
          }
          return answer;
        });
      });
  }

  // ---- Which pages a script runs on, as userscript managers define it ----

  function escapeRegex(text) {
    return text.replace(/[.*+?^${}()|[\]\\\/]/g, '\\$&');
  }

  // @include / @exclude: "/regex/" (ignoring case) or a glob where '*'
  // matches any run of characters.
  function includeRegex(pattern) {
    if (pattern.length >= 2 && pattern[0] === '/' && pattern[pattern.length - 1] === '/') {
      try {
        return new RegExp(pattern.slice(1, -1), 'i');
      } catch (error) {
        return null;
      }
    }
    return new RegExp('^' + pattern.split('*').map(escapeRegex).join('.*') + '$', 'i');
  }

  // @match: "<all_urls>" or scheme://host/path; scheme "*" is http or
  // https, host "*" any, "*.name" the name and its subdomains, an optional
  // port (":*" any), the path a glob.
  function matchPatternMatches(pattern, url) {
    if (pattern === '<all_urls>') {
      return /^(https?|file|ftp):$/.test(url.protocol);
    }
    var m = /^(\*|[a-z][a-z0-9+.-]*):\/\/([^\/]*)(\/.*)$/i.exec(pattern);
    if (!m) {
      return false;
    }
    var scheme = url.protocol.slice(0, -1);
    if (m[1] === '*' ? scheme !== 'http' && scheme !== 'https' : m[1].toLowerCase() !== scheme) {
      return false;
    }
    var hostPort = /^(.*?)(?::(\*|\d+))?$/.exec(m[2]);
    var host = hostPort[1].toLowerCase();
    var port = url.port || (scheme === 'https' ? '443' : scheme === 'http' ? '80' : '');
    if (hostPort[2] !== undefined && hostPort[2] !== '*' && hostPort[2] !== port) {
      return false;
    }
    var hostname = url.hostname.toLowerCase();
    var hostOk = host === '*' || hostname === host ||
      (host.indexOf('*.') === 0 && (hostname === host.slice(2) ||
        hostname.slice(-(host.length - 1)) === host.slice(1)));
    var path = url.pathname + url.search;
    return hostOk && new RegExp('^' + m[3].split('*').map(escapeRegex).join('.*') + '$').test(path);
  }

  function runsHere(script) {
    var url = new URL(location.href);
    var href = url.href;
    var test = function (pattern) {
      var regex = includeRegex(pattern);
      return regex !== null && regex.test(href);
    };
    var included = script.matches.some(function (p) {
      return matchPatternMatches(p, url);
    }) || script.includes.some(test);
    return included && !script.excludes.some(test);
  }

  // ---- The GM functions of one script ----

  function granted(grants, name) {
    return grants.some(function (grant) {
      return grant === name || ALIASES[grant] === name;
    });
  }

  function decodeBase64Text(content) {
    var binary = atob(content);
    var bytes = new Uint8Array(binary.length);
    for (var i = 0; i < binary.length; i++) {
      bytes[i] = binary.charCodeAt(i);
    }
    return new TextDecoder().decode(bytes);
  }

  function addStyle(css, nonce) {
    var style = document.createElement('style');
    if (nonce) {
      style.setAttribute('nonce', nonce);
    }
    style.textContent = String(css);
    (document.head || document.documentElement).appendChild(style);
    return style;
  }

  // ---- GM_xmlhttpRequest through the core's "gm-xml-http-request" ----

  function bytesBase64(bytes) {
    var binary = '';
    for (var i = 0; i < bytes.length; i += 0x8000) {
      binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(binary);
  }

  // The request body as the core takes it: text as it is, bytes (an
  // ArrayBuffer, a typed array, a Blob) in Base64 with "binary=1".
  function xhrData(data) {
    if (data instanceof Blob) {
      return data.arrayBuffer().then(xhrData);
    }
    if (data instanceof ArrayBuffer || ArrayBuffer.isView(data)) {
      var view = data instanceof ArrayBuffer ? new Uint8Array(data)
        : new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
      return Promise.resolve({ data: bytesBase64(view), binary: '1' });
    }
    if (typeof FormData === 'function' && data instanceof FormData) {
      return Promise.reject(new Error('FormData bodies are not supported; send text or bytes'));
    }
    return Promise.resolve({ data: String(data) });
  }

  // The members a call carries for these details: the URL made absolute
  // against the page, the header list as JSON text (commas and line breaks
  // stay inside their values; the core checks every name and value).
  function xhrMembers(uniqueName, details) {
    var members = {
      type: 'gm-xml-http-request',
      unique_name: uniqueName,
      url: new URL(String(details.url), location.href).href,
      method: String(details.method || 'GET'),
    };
    var headers = details.headers || {};
    var list = {};
    Object.keys(headers).forEach(function (name) {
      list[name] = String(headers[name]);
    });
    if (Object.keys(list).length > 0) {
      members.headers = JSON.stringify(list);
    }
    if (details.user) {
      members.user = String(details.user);
      members.password = String(details.password || '');
    }
    if (details.timeout > 0) {
      members.timeout = String(Math.floor(details.timeout));
    }
    if (details.redirect) {
      members.redirect = String(details.redirect);
    }
    if (details.data === undefined || details.data === null) {
      return Promise.resolve(members);
    }
    return xhrData(details.data).then(function (body) {
      return Object.assign(members, body);
    });
  }

  function base64Bytes(text) {
    var binary = atob(text);
    var bytes = new Uint8Array(binary.length);
    for (var i = 0; i < binary.length; i++) {
      bytes[i] = binary.charCodeAt(i);
    }
    return bytes;
  }

  function headerValue(pairs, name) {
    var found = pairs.find(function (pair) {
      return pair[0].toLowerCase() === name;
    });
    return found ? found[1] : '';
  }

  function decodeText(bytes, type) {
    var charset = /charset\s*=\s*"?([^";\s]+)/i.exec(type || '');
    try {
      return new TextDecoder(charset ? charset[1] : 'utf-8').decode(bytes);
    } catch (error) {
      return new TextDecoder('utf-8').decode(bytes);
    }
  }

  // The response object userscript managers hand to the callbacks, made
  // from the core's envelope. responseText is decoded on first use, with
  // the charset of overrideMimeType or of the answer's Content-Type.
  function xhrResponse(details, envelope) {
    var bytes = base64Bytes(envelope.body);
    var type = details.overrideMimeType || headerValue(envelope.headers, 'content-type');
    var text = null;
    var readText = function () {
      if (text === null) {
        text = decodeText(bytes, type);
      }
      return text;
    };
    var response = {
      readyState: 4,
      status: envelope.status,
      statusText: envelope.statusText,
      finalUrl: envelope.finalUrl,
      responseHeaders: envelope.headers.map(function (pair) {
        return pair[0] + ': ' + pair[1] + '\r\n';
      }).join(''),
      context: details.context,
    };
    Object.defineProperty(response, 'responseText', { get: readText, enumerable: true });
    var kind = details.responseType || '';
    var body;
    if (kind === 'arraybuffer') {
      body = bytes.buffer;
    } else if (kind === 'blob') {
      body = new Blob([bytes], { type: type });
    } else if (kind === 'json') {
      try {
        body = JSON.parse(readText());
      } catch (error) {
        body = null;
      }
    } else if (kind === 'document') {
      body = new DOMParser().parseFromString(readText(), /xml/i.test(type) ? 'text/xml' : 'text/html');
    }
    Object.defineProperty(response, 'response', {
      get: function () {
        return body !== undefined ? body : readText();
      },
      enumerable: true,
    });
    response.responseXML = kind === 'document' ? body : null;
    return response;
  }

  // GM_xmlhttpRequest(details): the request leaves through the core, which
  // checks @connect and where the address lies; onload receives the answer
  // (any status), onerror a refusal or a network failure, ontimeout the
  // core's 504, onabort an abort(). Each ends with onloadend.
  function connectXmlHttpRequest(uniqueName, details) {
    details = details || {};
    var controller = new AbortController();
    var finished = false;
    var fire = function (name, response) {
      if (typeof details[name] === 'function') {
        try {
          details[name].call(details, response);
        } catch (error) {
          console.error(error);
        }
      }
    };
    var failure = function (message, status) {
      return {
        readyState: 4, status: status || 0, statusText: '', responseHeaders: '', response: null,
        responseText: '', responseXML: null, finalUrl: String(details.url), error: message,
        context: details.context,
      };
    };
    var finish = function (kind, response) {
      if (finished) {
        return;
      }
      finished = true;
      fire('onreadystatechange', response);
      fire(kind, response);
      fire('onloadend', response);
    };
    setTimeout(function () {
      if (!finished) {
        var opened = Object.assign(failure('', 0), { readyState: 1 });
        fire('onloadstart', opened);
        fire('onreadystatechange', opened);
      }
    }, 0);
    new Promise(function (resolve) {
      resolve(xhrMembers(uniqueName, details));
    }).then(function (members) {
      if (finished) {
        return undefined;
      }
      return fetch(commandUrl(members), {
        headers: { 'X-Ovcore-Api': '1' },
        credentials: 'omit',
        cache: 'no-store',
        signal: controller.signal,
      }).then(function (answer) {
        return answer.text().then(function (text) {
          var json = null;
          try {
            json = JSON.parse(text);
          } catch (error) {
            json = null;
          }
          if (answer.status === 200 && json && typeof json.status === 'number') {
            finish('onload', xhrResponse(details, json));
          } else if (answer.status === 504) {
            finish('ontimeout', failure((json && json.error) || 'timeout', 0));
          } else {
            finish('onerror', failure((json && json.error) || text || 'HTTP ' + answer.status, 0));
          }
        });
      });
    }).catch(function (error) {
      finish('onerror', failure(error.message || String(error), 0));
    });
    return {
      abort: function () {
        if (!finished) {
          controller.abort();
          finish('onabort', failure('aborted', 0));
        }
      },
    };
  }

  function makeApi(entry) {
    var settings = entry.settings;
    var info = settings.scriptInfo;
    var script = info.script;
    var uniqueName = (script.namespace || '') + '\n' + script.name;
    var grants = settings.grants;
    var values = Object.assign(Object.create(null), entry.data);
    // Calls leave in the order the script made them.
    var queue = Promise.resolve();
    var send = function (members) {
      var sent = queue.then(function () {
        return call(members);
      });
      queue = sent.catch(function () {});
      return sent;
    };
    var report = function (promise) {
      promise.catch(function (error) {
        console.error('[' + script.name + ']', error.message);
      });
    };

    var getValue = function (key, fallback) {
      if (!(key in values)) {
        return fallback;
      }
      try {
        return JSON.parse(values[key]);
      } catch (error) {
        return fallback;
      }
    };
    var deleteValue = function (key) {
      key = String(key);
      delete values[key];
      return send({ type: 'gm-delete-value', unique_name: uniqueName, variable_key: key })
        .then(function () {});
    };
    // Stored as JSON text, so types come back as they went in and "" can
    // be stored; undefined deletes the value.
    var setValue = function (key, value) {
      key = String(key);
      var text = JSON.stringify(value);
      if (text === undefined) {
        return deleteValue(key);
      }
      values[key] = text;
      return send({ type: 'gm-set-value', unique_name: uniqueName, variable_key: key, variable_value: text })
        .then(function () {});
    };
    var listValues = function () {
      return Object.keys(values);
    };
    var resource = function (name) {
      return script.resources.find(function (r) {
        return r.name === name;
      });
    };
    var getResourceText = function (name) {
      var found = resource(name);
      return found ? decodeBase64Text(found.content) : null;
    };
    var getResourceUrl = function (name) {
      var found = resource(name);
      return found ? 'data:' + found.type + ';base64,' + found.content : null;
    };
    var gmInfo = Object.assign({}, info, {
      script: Object.assign({ description: script.decription }, script),
    });

    var api = {
      GM_info: gmInfo,
      unsafeWindow: window,
      GM: { info: gmInfo },
    };
    var offer = function (name, fn) {
      if (granted(grants, name)) {
        api[name] = fn;
      }
    };
    var offerPromise = function (name, fn) {
      if (grants.indexOf('GM.' + name) >= 0) {
        api.GM[name] = function () {
          try {
            return Promise.resolve(fn.apply(null, arguments));
          } catch (error) {
            return Promise.reject(error);
          }
        };
      }
    };
    offer('GM_getValue', getValue);
    offer('GM_setValue', function (key, value) {
      report(setValue(key, value));
    });
    offer('GM_deleteValue', function (key) {
      report(deleteValue(key));
    });
    offer('GM_listValues', listValues);
    offer('GM_getResourceText', getResourceText);
    offer('GM_getResourceURL', getResourceUrl);
    offer('GM_addStyle', function (css) {
      return addStyle(css, settings.nonce);
    });
    offer('GM_xmlhttpRequest', function (details) {
      return connectXmlHttpRequest(uniqueName, details);
    });
    offerPromise('getValue', getValue);
    offerPromise('setValue', setValue);
    offerPromise('deleteValue', deleteValue);
    offerPromise('listValues', listValues);
    offerPromise('getResourceUrl', getResourceUrl);
    offerPromise('getResourceText', getResourceText);
    offerPromise('addStyle', function (css) {
      return addStyle(css, settings.nonce);
    });
    // GM.xmlHttpRequest: a promise of the response (rejected on an error,
    // a time-out or an abort) that also calls the details' own callbacks
    // and has abort().
    if (grants.indexOf('GM.xmlHttpRequest') >= 0) {
      api.GM.xmlHttpRequest = function (details) {
        details = details || {};
        var control;
        var promise = new Promise(function (resolve, reject) {
          var settle = function (name, then) {
            return function (response) {
              if (typeof details[name] === 'function') {
                details[name].call(details, response);
              }
              then(response);
            };
          };
          control = connectXmlHttpRequest(uniqueName, Object.assign({}, details, {
            onload: settle('onload', resolve),
            onerror: settle('onerror', reject),
            ontimeout: settle('ontimeout', reject),
            onabort: settle('onabort', reject),
          }));
        });
        promise.abort = control.abort;
        return promise;
      };
    }
    return api;
  }

  // Runs the script in the page's world, its GM functions as parameters of
  // the function around its code. The element carries the nonce, so a page
  // whose policy allows only nonced scripts runs it too.
  function execute(entry) {
    var api = makeApi(entry);
    var names = Object.keys(api);
    var element = document.createElement('script');
    var nonce = entry.settings.nonce;
    if (nonce) {
      element.setAttribute('nonce', nonce);
    }
    element.ovUserscriptApi = names.map(function (name) {
      return api[name];
    });
    element.textContent = '(function(){var a=document.currentScript.ovUserscriptApi;' +
      '(function(' + names.join(',') + '){\n' + entry.content + '\n}).apply(window,a);})();';
    (document.head || document.documentElement).appendChild(element);
    element.remove();
  }

  // @run-at: document-start runs now, document-body once <body> exists,
  // document-end at DOMContentLoaded, document-idle (the default) just
  // after DOMContentLoaded's handlers.
  function whenReady(runAt, run) {
    var loading = document.readyState === 'loading';
    if (runAt === 'document-start') {
      run();
    } else if (runAt === 'document-body') {
      if (document.body) {
        run();
        return;
      }
      var observer = new MutationObserver(function () {
        if (document.body) {
          observer.disconnect();
          run();
        }
      });
      observer.observe(document.documentElement, { childList: true, subtree: true });
    } else if (runAt === 'document-end') {
      if (loading) {
        document.addEventListener('DOMContentLoaded', run, { once: true });
      } else {
        run();
      }
    } else if (loading) {
      document.addEventListener('DOMContentLoaded', function () {
        setTimeout(run, 0);
      }, { once: true });
    } else {
      setTimeout(run, 0);
    }
  }

  config.scripts.forEach(function (entry) {
    var script = entry.settings.scriptInfo.script;
    if ((script.options.noframes && window.top !== window) || !runsHere(script)) {
      return;
    }
    whenReady(script.options['run-at'], function () {
      execute(entry);
    });
  });
})();
