// Right to left in the real window: WebKitGTK lays an Arabic page out with
// its own bidi code (HTML and SVG apart) and GTK draws the tooltips, so the
// names and paths that must read as the file system spells them are checked
// where those engines put them, not in the DOM's text.
#include <gtk/gtk.h>

#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"
#include "shell/shell.h"
#include "support/temp_dir.h"

namespace gui {
namespace {

using shell::Json;
using namespace std::chrono_literals;

class RightToLeftTest : public ProgramTest {};

// Page helper: the visual order of a wanted text inside the first shown
// element matching a selector. SVG text answers through its per-character
// geometry, HTML through ranges.
constexpr const char* kReadingOrder = R"(
  const charBox = (node, k) => {
    const text = node.parentNode instanceof SVGElement ? node.parentNode.closest('text') : null;
    if (text) {
      // SVG counts characters from the text element's start.
      let before = 0;
      const walk = document.createTreeWalker(text, NodeFilter.SHOW_TEXT);
      for (let n = walk.nextNode(); n && n !== node; n = walk.nextNode()) before += n.data.length;
      const r = text.getExtentOfChar(before + k);
      return {left: r.x, top: r.y};
    }
    const range = document.createRange();
    range.setStart(node, k);
    range.setEnd(node, k + 1);
    // A character that starts a wrapped line also answers the line's
    // start: its own box is the narrowest.
    const rects = Array.from(range.getClientRects()).filter((b) => b.width > 0);
    const r = rects.reduce((a, b) => (b.width < a.width ? b : a), rects[0] ?? range.getBoundingClientRect());
    return {left: r.left, top: r.top};
  };
  // "ltr" when each character is drawn left of the next on its line, "rtl"
  // when right of it, "mixed" for both, "not shown" when nothing shows it.
  const readingOrder = (selector, wanted) => {
    for (const el of document.querySelectorAll(selector)) {
      if (el.getClientRects().length === 0) continue;
      const walk = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
      for (let n = walk.nextNode(); n; n = walk.nextNode()) {
        const i = n.data.indexOf(wanted);
        if (i < 0) continue;
        const order = new Set();
        for (let k = i; k + 1 < i + wanted.length; k++) {
          const a = charBox(n, k), b = charBox(n, k + 1);
          if (Math.abs(a.top - b.top) < 2) order.add(a.left < b.left ? 'ltr' : 'rtl');
        }
        return order.size === 1 ? [...order][0] : 'mixed';
      }
    }
    return 'not shown';
  };
)";

std::string unquoted(const std::string& json) {
  const Json v = Json::parse(json, nullptr, false);
  return v.is_string() ? v.get<std::string>() : json;
}

std::string reading_order(shell::Window& w, const std::string& selector, const std::string& text) {
  const Json args = {selector, text};
  return unquoted(run_js(w, std::string(kReadingOrder) + "const [s, t] = " + args.dump() +
                                "; return readingOrder(s, t);"));
}

struct Shown {
  std::string selector;
  std::string text;
};

void expect_left_to_right(shell::Window& w, const std::vector<Shown>& table) {
  for (const Shown& s : table) EXPECT_EQ(reading_order(w, s.selector, s.text), "ltr") << s.selector << " " << s.text;
}

// The centre name as drawn, without its isolates.
std::string centre_name(shell::Window& w) {
  return unquoted(run_js(
      w, "return document.querySelector('text.sunburst-centre').textContent.replace(/[\\u2066-\\u2069]/g, '');"));
}

// How far the centre texts reach beyond the centre disc, in px (0 or less:
// inside), on the drawn geometry: the disc, the arc of the folder in the
// centre, is a circle drawn as a stroke.
double centre_overreach(shell::Window& w, const std::string& centre_path) {
  const std::string answer = run_js(w, "const centre = " + Json(centre_path).dump() + ";" + R"(
    const frame = document.querySelector('.sunburst-frame');
    const disc = Array.from(frame.querySelectorAll('path.arc')).find((a) => a.dataset.path === centre);
    const box = disc.getBBox();
    const radius = box.width / 2 + parseFloat(getComputedStyle(disc).strokeWidth) / 2;
    const cx = box.x + box.width / 2, cy = box.y + box.height / 2;
    let reach = -radius;
    for (const t of frame.querySelectorAll(':scope > text.sunburst-centre')) {
      const b = t.getBBox();
      if (b.width === 0) continue;
      for (const [x, y] of [[b.x, b.y], [b.x + b.width, b.y], [b.x, b.y + b.height], [b.x + b.width, b.y + b.height]]) {
        reach = Math.max(reach, Math.hypot(x - cx, y - cy) - radius);
      }
    }
    return reach;)");
  const Json v = Json::parse(answer, nullptr, false);
  return v.is_number() ? v.get<double>() : 1e9;
}

// The visual order of `wanted` inside a tooltip text as GTK lays it out in a
// right-to-left desktop (a tooltip is a label: each paragraph takes the
// direction of its first strong letter, else the widget's).
std::string tooltip_order(GtkWidget* widget, const std::string& tooltip, const std::string& wanted) {
  const auto at = tooltip.find(wanted);
  if (at == std::string::npos) return "not in " + tooltip;
  PangoLayout* layout = gtk_widget_create_pango_layout(widget, tooltip.c_str());
  pango_context_set_base_dir(pango_layout_get_context(layout), PANGO_DIRECTION_RTL);
  pango_layout_context_changed(layout);
  PangoRectangle first, last;
  pango_layout_index_to_pos(layout, static_cast<int>(at), &first);
  pango_layout_index_to_pos(layout, static_cast<int>(at + wanted.size() - 1), &last);
  g_object_unref(layout);
  if (first.y != last.y) return "wrapped";
  return first.x < last.x ? "ltr" : "rtl";
}

TEST_F(RightToLeftTest, NamesAndPathsReadLeftToRightInArabic) {
  test::TempDir dir;
  const std::string deep = "a-folder-with-a-rather-long-name/and-another-one-below-it/picked";
  const std::string root = dir.mkdir(deep);
  dir.write(deep + "/.config/settings", 400'000);
  // Big enough to get a row of its own (smaller files are grouped); its
  // name is cut in two for the row, front and extension.
  dir.write(deep + "/.backup-archive.tar", 110'000'000);
  dir.write(deep + "/photos/a.jpg", 200'000);
  dir.write(deep + "/notes.txt", 50'000);  // grouped with the folder's small files
  const std::string config = root + "/.config";
  const std::string archive = root + "/.backup-archive.tar";
  const std::string shots = std::string(QUILLMERE_SCREENSHOTS) + "/right-to-left";
  std::filesystem::create_directories(shots);
  const shell::WindowDefinition main_def = shell::build_context(shell::Assets()).windows.at(0);

  const int status = run_main([&](shell::App&, shell::Window& w) {
    ASSERT_TRUE(wait_for_targets(w));
    run_js(w, "localStorage.setItem('i18nextLng', 'ar'); setTimeout(() => location.reload(), 0); return true;");
    ASSERT_TRUE(spin_until([&] { return run_js(w, "return document.documentElement.dir;") == "\"rtl\""; }));
    // The smallest window the program allows.
    gtk_widget_set_size_request(GTK_WIDGET(w.web_view()), main_def.min_width, main_def.min_height);
    gtk_window_resize(GTK_WINDOW(w.gtk_window()), 1, 1);
    ASSERT_TRUE(spin_until([&] { return w.inner_size() == std::pair(main_def.min_width, main_def.min_height); }, 10s))
        << w.inner_size().first << "x" << w.inner_size().second;
    ASSERT_TRUE(start_scan(w, root));
    ASSERT_TRUE(wait_scanned(w, root));
    ASSERT_TRUE(spin_until([&] { return run_js(w, "return document.querySelectorAll('.contents-row').length;") == "4"; }));
    ASSERT_TRUE(wait_still(w));
    EXPECT_EQ(save_snapshot(w, shots + "/01-root.png"), "");

    // The root's path in the centre is cut from its start to fit the disc:
    // the ellipsis, then the path's end, read left to right.
    const std::string shown_root = centre_name(w);
    ASSERT_TRUE(shown_root.starts_with("…")) << shown_root;
    const std::string root_tail = shown_root.substr(std::string("…").size());
    ASSERT_GE(root_tail.size(), 6u) << shown_root;
    EXPECT_TRUE(root.ends_with(root_tail)) << shown_root;
    EXPECT_LE(centre_overreach(w, root), 0.0);
    const std::string row = ".contents-row[data-path=" + Json(config).dump() + "]";
    expect_left_to_right(w, {
                                {row + " .row-name", ".config"},
                                {".contents-row[data-path=" + Json(archive).dump() + "] .row-name", ".backup-ar"},
                                {".contents-row[data-path=" + Json(archive).dump() + "] .row-name", "chive.tar"},
                                {".contents-title", root},
                                {"nav.breadcrumb", root},
                                {"text.sunburst-centre", shown_root},
                                {".sunburst text", ".backup-archive.tar"},
                            });

    // Tooltips: GTK draws them from the page's titles, made on the first hover.
    const std::string row_title = unquoted(run_js(w, "return document.querySelector(" + Json(row + " .row-name").dump() +
                                                         ").title;"));
    EXPECT_EQ(tooltip_order(GTK_WIDGET(w.web_view()), row_title, ".config"), "ltr");
    const std::string arc = "path.arc[data-path=" + Json(root).dump() + "]";
    run_js(w, "document.querySelector(" + Json(arc).dump() + ").dispatchEvent(new MouseEvent('mouseover', {bubbles: true})); return true;");
    const std::string arc_title =
        unquoted(run_js(w, "return document.querySelector(" + Json(arc).dump() +
                            ").parentElement.querySelector(':scope > title')?.textContent ?? '';"));
    EXPECT_EQ(tooltip_order(GTK_WIDGET(w.web_view()), arc_title, root), "ltr") << arc_title;
    // A group's tooltip names its folder inside a right-to-left sentence.
    const std::string group_title = unquoted(run_js(w, R"(
      const group = Array.from(document.querySelectorAll('path.arc')).find((a) => a.dataset.path.includes('\u0000'));
      group.dispatchEvent(new MouseEvent('mouseover', {bubbles: true}));
      return group.parentElement.querySelector(':scope > title').textContent;)"));
    EXPECT_EQ(tooltip_order(GTK_WIDGET(w.web_view()), group_title, root), "ltr") << group_title;
    run_js(w, "for (let e = document.querySelector(" + Json(arc).dump() +
                  "); e && e.tagName !== 'svg'; e = e.parentNode) e.dispatchEvent(new MouseEvent('mouseleave')); return true;");

    // A dot-name in the centre, the breadcrumb and the heading.
    ASSERT_EQ(run_js(w, "document.querySelector(" + Json(row).dump() + ").click(); return true;"), "true");
    ASSERT_TRUE(spin_until([&] { return centre_name(w) == ".config"; }));
    ASSERT_TRUE(wait_still(w));
    EXPECT_EQ(save_snapshot(w, shots + "/02-dot-folder.png"), "");
    expect_left_to_right(w, {
                                {"text.sunburst-centre", ".config"},
                                {"nav.breadcrumb", ".config"},
                                {"nav.breadcrumb", root},
                                {".contents-title", ".config"},
                            });
    EXPECT_LE(centre_overreach(w, config), 0.0);

    // The trash confirmation lists the marked path.
    ASSERT_EQ(run_js(w, "document.querySelector('.breadcrumb-button').click(); return true;"), "true");
    const std::string file_row = ".contents-row[data-path=" + Json(archive).dump() + "]";
    ASSERT_TRUE(spin_until([&] { return run_js(w, "return !!document.querySelector(" + Json(file_row).dump() + ");") == "true"; }));
    // The mark button marks only once the row's trash state has come back:
    // press it again while nothing is marked.
    const std::string mark = Json(file_row + " .mark-button").dump();
    ASSERT_TRUE(spin_until(
        [&] {
          return run_js(w, "document.querySelector(" + Json(file_row).dump() + ").focus();"
                           "if (window.__QUILLMERE_PAGE_STATE__.marked.length === 0) document.querySelector(" + mark +
                           ")?.click();"
                           "return !!document.querySelector('.trash-bar .btn-danger');") == "true";
        },
        30s, 500ms));
    run_js(w, "document.querySelector('.trash-bar .btn-danger').click(); return true;");
    ASSERT_TRUE(spin_until([&] { return run_js(w, "return !!document.querySelector('[role=dialog] .trash-path');") == "true"; }));
    ASSERT_TRUE(wait_still(w));
    EXPECT_EQ(save_snapshot(w, shots + "/03-confirm.png"), "");
    expect_left_to_right(w, {{"[role=dialog] .trash-path", archive}});
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace gui
