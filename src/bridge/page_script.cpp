/*
 * Builds the two scripts that give the page its bridge, plus the URL pattern that injects them.
 * The page part keeps a table of pending promises keyed by an increasing id and sends each call as
 * a skerrow:invoke event. The relay, which alone holds the message handler, strips the id, posts
 * the JSON, and answers with skerrow:reply. The page part splits the reply at its first two
 * spaces: a flag of "1" resolves the promise with the parsed JSON, and anything else rejects it
 * with the remaining text. Host events reach the page through the non-enumerable __dispatch, which
 * calls each listener of a name on a copy of its set, so a listener that unsubscribes itself does
 * not disturb the loop.
 */
#include "bridge/page_script.hpp"

#include "bridge/json.hpp"

namespace page_script {
namespace {

// A call is the event `skerrow:invoke` with "<id> <JSON {command, args}>"; its answer the
// event `skerrow:reply` with "<id> 1 <JSON result>" or "<id> 0 <error text>". Only strings
// cross between the two script worlds.
constexpr const char* kPage = R"JS((() => {
  if (window.__SKERROW_HOST__) return;
  const listeners = new Map();
  const pending = new Map();
  let next = 0;
  window.addEventListener('skerrow:reply', (event) => {
    const text = event.detail;
    if (typeof text !== 'string') return;
    const a = text.indexOf(' ');
    const b = text.indexOf(' ', a + 1);
    const id = Number(text.slice(0, a));
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    const body = text.slice(b + 1);
    if (text.slice(a + 1, b) !== '1') return call.reject(body);
    try { call.resolve(JSON.parse(body)); } catch (e) { call.reject(String(e)); }
  });
  const host = {
    invoke(command, args) {
      return new Promise((resolve, reject) => {
        const id = ++next;
        pending.set(id, { resolve, reject });
        const detail = id + ' ' + JSON.stringify({ command: String(command), args: args ?? null });
        window.dispatchEvent(new CustomEvent('skerrow:invoke', { detail }));
      });
    },
    listen(event, fn) {
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      const entry = (payload) => fn(payload);
      set.add(entry);
      return () => { set.delete(entry); };
    },
  };
  Object.defineProperty(host, 'automation', { value: @AUTOMATION@, enumerable: true });
  Object.defineProperty(host, 'localServer', { value: @LOCAL_SERVER@, enumerable: true });
  Object.defineProperty(host, '__dispatch', {
    value(batch) {
      for (const [name, payload] of batch) {
        const set = listeners.get(name);
        if (!set) continue;
        for (const fn of [...set]) {
          try { fn(payload); } catch (e) { console.error(e); }
        }
      }
    },
  });
  Object.defineProperty(window, '__SKERROW_HOST__', {
    value: Object.freeze(host), writable: false, configurable: false, enumerable: false,
  });
})();)JS";

// Keeps only the id on its side and posts the rest to the handler. The handler's promise settles
// with the result text or an error, whose message is taken when it is a string and stringified
// otherwise.
constexpr const char* kRelay = R"JS((() => {
  const handler = window.webkit.messageHandlers.skerrow;
  const answer = (detail) => window.dispatchEvent(new CustomEvent('skerrow:reply', { detail }));
  window.addEventListener('skerrow:invoke', (event) => {
    const text = event.detail;
    if (typeof text !== 'string') return;
    const space = text.indexOf(' ');
    const id = text.slice(0, space);
    handler.postMessage(text.slice(space + 1)).then(
      (text) => answer(id + ' 1 ' + text),
      (error) => answer(id + ' 0 ' + (error && typeof error.message === 'string' ? error.message : String(error))));
  });
})();)JS";

}  // namespace

std::string page(bool automation, const std::string& local_server) {
  std::string script = kPage;
  const std::string mark = "@AUTOMATION@";
  script.replace(script.find(mark), mark.size(), automation ? "true" : "false");
  const std::string server = "@LOCAL_SERVER@";
  script.replace(script.find(server), server.size(), Json(local_server).dump());
  return script;
}

std::string relay() {
  return kRelay;
}

std::string match_pattern(const std::string& origin) {
  size_t host = origin.find("://");
  host = host == std::string::npos ? 0 : host + 3;
  size_t port = origin.find(':', host);
  return origin.substr(0, port) + "/*";
}

}  // namespace page_script
