// The scripts the shell puts into every page at document start.
#include "shell/internal.hpp"

namespace glimmerdash::shell::detail {

std::string bridge_script(std::string_view token) {
  // Captures what it needs before any page script runs, answers come back as
  // JSON text {"ok": value} or {"err": value}, and the object is frozen and
  // non-configurable so a page script cannot swap its functions.
  //
  // The window's token proves to the native side that a message comes from
  // this script, which runs only in the top frame. It lives in this closure
  // alone: it is declared outside every function the page can reach (so their
  // source text does not hold it), and the message text is joined from plain
  // strings so no page hook (toJSON, getters) ever sees an object holding it.
  // The token is base64url, safe inside a quoted literal.
  std::string head = R"JS((() => {
  'use strict';
  if (window.__glimmerdash !== undefined) return;
  const token = ')JS";
  head += token;
  head += R"JS(';
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.glimmerdash;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const stringify = JSON.stringify;
  const toText = String;
  const parse = JSON.parse;
  const hasOwn = Object.prototype.hasOwnProperty;
  const callbacks = new Map();
  let nextCallback = 1;
  const invoke = (command, args) => {
    let text;
    try {
      const name = stringify(toText(command));
      // Arguments that JSON cannot express (a function, a symbol) are left out.
      const argsText = stringify(args === undefined ? {} : args);
      text = '{"token":"' + token + '","cmd":' + name + (argsText === undefined ? '' : ',"args":' + argsText) + '}';
    } catch (e) {
      return Promise.reject('invalid args for command `' + toText(command) + '`: ' + toText(e));
    }
    return post(text).then((answer) => {
      const a = parse(answer);
      if (hasOwn.call(a, 'err')) throw a.err;
      return a.ok;
    }, (e) => { throw String(e && e.message !== undefined ? e.message : e); });
  };
  const registerCallback = (fn) => {
    if (typeof fn !== 'function') throw new TypeError('callback must be a function');
    const id = nextCallback++;
    callbacks.set(id, fn);
    return id;
  };
  const unregisterCallback = (id) => { callbacks.delete(id); };
  const dispatch = (id, message) => {
    const fn = callbacks.get(id);
    if (fn) fn(message);
  };
  Object.defineProperty(window, '__glimmerdash', {
    value: Object.freeze({ invoke, registerCallback, unregisterCallback, dispatch }),
    writable: false, configurable: false, enumerable: false,
  });
})();)JS";
  return head;
}

std::string drag_region_script() {
  // An element marked data-glimmerdash-drag-region counts presses on itself
  // and its descendants; with the value "self" only presses on the element
  // itself. A double press toggles maximised state, a single one asks for a
  // window drag (which the window may not be granted).
  return R"JS((() => {
  'use strict';
  const attr = 'data-glimmerdash-drag-region';
  document.addEventListener('mousedown', (e) => {
    if (e.button !== 0 || !(e.target instanceof Element)) return;
    const region = e.target.closest('[' + attr + ']');
    if (!region) return;
    if (region.getAttribute(attr) === 'self' && e.target !== region) return;
    const bridge = window.__glimmerdash;
    if (!bridge) return;
    // The drag is refused by the permission table; its refusal is expected.
    const quiet = () => {};
    if (e.detail === 2) bridge.invoke('window.toggle_maximize', {}).catch(quiet);
    else if (e.detail === 1) bridge.invoke('window.start_dragging', {}).catch(quiet);
  }, true);
})();)JS";
}

}  // namespace glimmerdash::shell::detail
