// The page side of the IPC transport, injected into the main frame of every
// page served from our scheme. Two scripts: one in the page's own world that
// defines `window.__QUILLMERE_IPC__`, and one in an isolated world that alone
// can reach the native message handler. They talk through DOM events on the
// document, which a cross-origin frame cannot reach, so only the top frame
// of our own pages gets answers.
#pragma once

#include <string_view>

namespace shell::bridge {

inline constexpr std::string_view kWorld = "quillmere-ipc";
inline constexpr std::string_view kHandler = "quillmere";
inline constexpr std::string_view kOrigin = "quillmere://localhost";
inline constexpr std::string_view kAllowPattern = "quillmere://localhost/*";

inline constexpr std::string_view kPageScript = R"js((() => {
  if (window.__QUILLMERE_IPC__) return;
  const pending = new Map();
  const callbacks = new Map();
  let nextCall = 1;
  let nextCallback = 1;
  document.addEventListener("quillmere-ipc-reply", (e) => {
    if (typeof e.detail !== "string") return;
    let m;
    try { m = JSON.parse(e.detail); } catch (_) { return; }
    const p = pending.get(m.id);
    if (!p) return;
    pending.delete(m.id);
    if (Object.prototype.hasOwnProperty.call(m, "ok")) p.resolve(m.ok); else p.reject(m.err);
  });
  const ipc = {
    invoke(cmd, args) {
      return new Promise((resolve, reject) => {
        let body;
        const id = nextCall++;
        try {
          body = JSON.stringify({ id, cmd: String(cmd), args: args === undefined ? {} : args });
        } catch (err) {
          reject(String(err));
          return;
        }
        pending.set(id, { resolve, reject });
        document.dispatchEvent(new CustomEvent("quillmere-ipc-call", { detail: body }));
      });
    },
    transformCallback(fn, once) {
      const id = nextCallback++;
      callbacks.set(id, { fn, once: !!once });
      return id;
    },
    unregisterCallback(id) { callbacks.delete(id); },
    runCallback(id, payload) {
      const c = callbacks.get(id);
      if (!c) return;
      if (c.once) callbacks.delete(id);
      c.fn(payload);
    },
  };
  Object.defineProperty(window, "__QUILLMERE_IPC__", { value: Object.freeze(ipc) });
})();)js";

inline constexpr std::string_view kWorldScript = R"js((() => {
  const handler = window.webkit && window.webkit.messageHandlers &&
                  window.webkit.messageHandlers.quillmere;
  if (!handler) return;
  document.addEventListener("quillmere-ipc-call", (e) => {
    if (typeof e.detail !== "string") return;
    let id;
    try { id = JSON.parse(e.detail).id; } catch (_) { return; }
    const send = (detail) => document.dispatchEvent(new CustomEvent("quillmere-ipc-reply", { detail }));
    const answer = (m) => send(JSON.stringify(Object.assign({ id }, m)));
    // The reply is the native side's JSON object text ({"ok":...} or
    // {"err":...}); the id goes in front of its first member as text, so a
    // large answer is parsed once, by the page, and never re-serialised here.
    handler.postMessage(e.detail).then(
      (reply) => {
        if (typeof reply === "string" && reply.startsWith('{"')) send('{"id":' + id + "," + reply.slice(1));
        else answer({ err: "malformed reply" });
      },
      (err) => answer({ err: String((err && err.message) || err) }));
  });
})();)js";

}  // namespace shell::bridge
