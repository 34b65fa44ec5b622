// A static copy of the results screen as it stands settled, for timing the
// engine alone. Saved by startup_bench when QUILLMERE_BENCH_CHART_COPY names
// a file (in build/gui-app-page, beside the fonts it asks for); loaded in
// build/bench/webkit_page (under tests/gui/with-display),
// it holds the screen without the chart's arcs, puts the same arcs in at
// once, and leaves in `window.__bench` how long the engine took to show
// them: no script of ours runs but the insertion, so what it measures is
// WebKit's style, layout and paint of the arcs the finished scan brings.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

namespace chart_copy {

// Run in the program's page; answers the static page's text.
inline constexpr char kSave[] = R"JS(
const rules = [];
for (const sheet of document.styleSheets) {
  try { for (const r of sheet.cssRules) rules.push(r.cssText); } catch { /* another origin */ }
}
const doc = document.documentElement.cloneNode(true);
for (const el of doc.querySelectorAll('script, link, style')) el.remove();
const arc = doc.querySelector('.sunburst .arc');
if (!arc) return null;
// The renderer's container: it holds one group per arc.
const holder = arc.parentElement.parentElement;
const arcs = holder.innerHTML;
const count = holder.childElementCount;
holder.replaceChildren();
holder.setAttribute('data-arcs', String(count));
const style = document.createElement('style');
// The fonts as relative addresses: the copy is saved beside the page's assets.
style.textContent = rules.join('\n').replaceAll('url("/assets/', 'url("assets/');
doc.querySelector('head').append(style);
const tpl = document.createElement('template');
tpl.id = 'arcs';
doc.querySelector('body').append(tpl);
const timing = document.createElement('script');
timing.textContent = TIMING;
doc.querySelector('body').append(timing);
// The template's SVG is parsed as SVG only inside an <svg>.
return '<!doctype html>\n' + doc.outerHTML.replace('<template id="arcs"></template>',
  '<template id="arcs"><svg xmlns="http://www.w3.org/2000/svg"><g>' + arcs + '</g></svg></template>');
)JS";

// The static page's own script. Each round waits for a quiet frame, puts the
// arcs in (already imported, so the insertion is all the script does), and
// notes the next two frames' starts: the first runs before the engine draws
// them, the second once it has (the page's own "completed chart" mark is
// taken the same way). "?fade" puts them in a group fading in from 0, as a
// finished scan's new arcs arrive; "?force" reads the layout right after
// the insertion, to tell style and layout from paint.
inline constexpr char kTiming[] = R"JS(
(() => {
  const q = new URLSearchParams(location.search);
  const fade = q.has('fade');
  const force = q.has('force');
  const rounds = Number(q.get('rounds') || 5);
  const holder = document.querySelector('[data-arcs]');
  const source = document.getElementById('arcs').content.querySelector('svg > g');
  const out = { arcs: Number(holder.dataset.arcs), fade, force, rounds: [] };
  const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
  const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  async function round() {
    const g = document.importNode(source, true);
    if (fade) {
      g.style.opacity = '0';
      g.style.transition = 'opacity 300ms ease-out';
    }
    await frame();
    const t0 = performance.now();
    holder.append(g);
    const r = { insert_ms: performance.now() - t0 };
    if (force) {
      void document.body.offsetWidth;
      r.style_layout_ms = performance.now() - t0;
    }
    await frame();
    r.first_frame_ms = performance.now() - t0;
    if (fade) g.style.opacity = '1';
    await frame();
    r.painted_ms = performance.now() - t0;
    await pause(fade ? 400 : 100);
    g.remove();
    await frame();
    await frame();
    return r;
  }
  addEventListener('load', async () => {
    await pause(1000);
    for (let i = 0; i < rounds; i++) out.rounds.push(await round());
    window.__bench = out;
  });
})();
)JS";

// Saves the copy when asked to; says so on stderr when it could not.
template <typename RunJs>
void save_if_asked(RunJs&& run_js) {
  const char* file = std::getenv("QUILLMERE_BENCH_CHART_COPY");
  if (file == nullptr || *file == '\0') return;
  const std::string script = std::string("const TIMING = ") + nlohmann::json(kTiming).dump() + ";\n" + kSave;
  const nlohmann::json text = nlohmann::json::parse(run_js(script), nullptr, false);
  if (!text.is_string()) {
    std::fprintf(stderr, "startup_bench: no chart to copy\n");
    return;
  }
  std::ofstream(file) << text.get<std::string>();
}

}  // namespace chart_copy
