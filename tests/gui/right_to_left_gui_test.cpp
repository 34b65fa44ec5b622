// Right to left in the real window: WebKitGTK lays an Arabic page out with
// its own bidi code (HTML and SVG apart) and GTK draws the tooltips, so the
// names and paths that must read as the file system spells them are checked
// where those engines put them, not in the DOM's text: in the captured
// pixels where WebKitGTK's answers about character positions can't be
// trusted (SVG text), through its geometry elsewhere.
#include <cairo.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <ranges>
#include <string>
#include <vector>

#include "harness.h"
#include "shell/shell.h"
#include "support/temp_dir.h"

namespace gui {
namespace {

// A pointer moving onto an element, as the chart hears it: it previews an arc
// only on a move to a new place, not on an event the layout causes.
constexpr const char* kPointTo =
    "const pointTo = (e) => { const r = e.getBoundingClientRect(); e.dispatchEvent(new PointerEvent('pointermove', "
    "{bubbles: true, clientX: r.x + r.width / 2, clientY: r.y + r.height / 2})); };";

using shell::Json;
using namespace std::chrono_literals;

class RightToLeftTest : public ProgramTest {
 protected:
  // Where the screenshots go.
  static std::string shots() {
    const std::string dir = std::string(QUILLMERE_SCREENSHOTS) + "/right-to-left";
    std::filesystem::create_directories(dir);
    return dir;
  }

  // Switches the page to Arabic and the window to the smallest size the
  // program allows, then scans `root`.
  static ::testing::AssertionResult scan_in_arabic_at_smallest_size(shell::Window& w, const std::string& root) {
    if (!wait_for_targets(w)) return ::testing::AssertionFailure() << "no scan targets";
    run_js(w, "localStorage.setItem('i18nextLng', 'ar'); setTimeout(() => location.reload(), 0); return true;");
    if (!spin_until([&] { return run_js(w, "return document.documentElement.dir;") == "\"rtl\""; })) {
      return ::testing::AssertionFailure() << "the page did not turn right to left";
    }
    const shell::WindowDefinition main_def = shell::build_context(shell::Assets()).windows.at(0);
    gtk_widget_set_size_request(GTK_WIDGET(w.web_view()), main_def.min_width, main_def.min_height);
    gtk_window_resize(GTK_WINDOW(w.gtk_window()), 1, 1);
    if (!spin_until([&] { return w.inner_size() == std::pair(main_def.min_width, main_def.min_height); }, 10s)) {
      return ::testing::AssertionFailure() << "window at " << w.inner_size().first << "x" << w.inner_size().second;
    }
    if (auto started = start_scan(w, root); !started) return started;
    if (auto scanned = wait_scanned(w, root); !scanned) return scanned;
    // The store holds the scan before the chart has drawn it; under load the
    // page can sit still between the two long enough to pass for settled.
    if (!spin_until([&] {
          return run_js(w, "return !!document.querySelector('text.sunburst-centre')?.textContent;") == "true";
        }, 30s)) {
      return ::testing::AssertionFailure() << "the chart never drew its centre";
    }
    return ::testing::AssertionSuccess();
  }
};

// Page helper: the text node holding a wanted text inside the first shown
// element matching a selector, and where in it the text starts.
constexpr const char* kFindText = R"(
  const findText = (selector, wanted) => {
    for (const el of document.querySelectorAll(selector)) {
      if (el.getClientRects().length === 0) continue;
      const walk = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
      for (let n = walk.nextNode(); n; n = walk.nextNode()) {
        const i = n.data.indexOf(wanted);
        if (i >= 0) return {node: n, at: i};
      }
    }
    return null;
  };
)";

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
    const found = findText(selector, wanted);
    if (!found) return 'not shown';
    const order = new Set();
    for (let k = found.at; k + 1 < found.at + wanted.length; k++) {
      const a = charBox(found.node, k), b = charBox(found.node, k + 1);
      if (Math.abs(a.top - b.top) < 2) order.add(a.left < b.left ? 'ltr' : 'rtl');
    }
    return order.size === 1 ? [...order][0] : 'mixed';
  };
)";

std::string unquoted(const std::string& json) {
  const Json v = Json::parse(json, nullptr, false);
  return v.is_string() ? v.get<std::string>() : json;
}

std::string reading_order(shell::Window& w, const std::string& selector, const std::string& text) {
  const Json args = {selector, text};
  return unquoted(run_js(w, std::string(kFindText) + kReadingOrder + "const [s, t] = " + args.dump() +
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

// Opens a folder from its row in the Contents list and waits until the chart
// shows it in the centre and holds still.
::testing::AssertionResult open_row(shell::Window& w, const std::string& path, const std::string& name) {
  const std::string row = Json(".contents-row[data-path=" + Json(path).dump() + "]").dump();
  if (!spin_until([&] { return run_js(w, "return !!document.querySelector(" + row + ");") == "true"; })) {
    return ::testing::AssertionFailure() << "no row for " << path;
  }
  run_js(w, "document.querySelector(" + row + ").click(); return true;");
  if (!spin_until([&] { return centre_name(w) == name; })) return ::testing::AssertionFailure() << name << " not in the centre";
  if (!wait_still(w)) return ::testing::AssertionFailure() << "the page kept moving";
  return ::testing::AssertionSuccess();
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

// Where the box of a wanted text lies in the window, in CSS pixels. HTML
// answers through a range over the text; SVG through its text element, which
// here holds nothing but the name.
struct Box {
  double left = 0, top = 0, width = 0, height = 0;
};

std::optional<Box> text_box(shell::Window& w, const std::string& selector, const std::string& wanted) {
  const Json args = {selector, wanted};
  const Json v = Json::parse(run_js(w, std::string(kFindText) + "const [selector, wanted] = " + args.dump() + ";" + R"(
    const found = findText(selector, wanted);
    if (!found) return null;
    const {node, at} = found;
    let r;
    if (node.parentNode instanceof SVGElement) {
      r = node.parentNode.closest('text').getBoundingClientRect();
    } else {
      const range = document.createRange();
      range.setStart(node, at);
      range.setEnd(node, at + wanted.length);
      r = range.getBoundingClientRect();
    }
    return {left: r.left, top: r.top, width: r.width, height: r.height};)"),
                             nullptr, false);
  if (!v.is_object()) return std::nullopt;
  return Box{v["left"].get<double>(), v["top"].get<double>(), v["width"].get<double>(), v["height"].get<double>()};
}

// Which pixels of a box hold ink: those that differ from the box's commonest
// colour by at least a quarter of the strongest contrast there, so a muted
// colour and the faint edges of a small dot still count. Row by row, `width`
// to a row; empty when the box holds one colour only.
struct Ink {
  int x0 = 0, y0 = 0, width = 0, height = 0;
  std::vector<bool> at;
  bool operator()(int x, int y) const { return at[static_cast<std::size_t>((y - y0) * width + (x - x0))]; }
};

Ink ink_in(cairo_surface_t* image, const Box& box, double scale) {
  const int stride = cairo_image_surface_get_stride(image);
  const unsigned char* data = cairo_image_surface_get_data(image);
  Ink ink;
  ink.x0 = std::max(0, static_cast<int>(std::floor(box.left * scale)));
  ink.y0 = std::max(0, static_cast<int>(std::floor(box.top * scale)));
  const int x1 = std::min(cairo_image_surface_get_width(image), static_cast<int>(std::ceil((box.left + box.width) * scale)));
  const int y1 = std::min(cairo_image_surface_get_height(image), static_cast<int>(std::ceil((box.top + box.height) * scale)));
  ink.width = std::max(0, x1 - ink.x0);
  ink.height = std::max(0, y1 - ink.y0);
  const auto pixel = [&](int x, int y) {
    return *reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride + x * 4);
  };
  std::map<std::uint32_t, int> counts;
  for (int y = ink.y0; y < y1; ++y)
    for (int x = ink.x0; x < x1; ++x) ++counts[pixel(x, y) & 0xffffff];
  if (counts.empty()) return ink;
  const std::uint32_t ground = std::ranges::max_element(counts, {}, [](const auto& c) { return c.second; })->first;
  const auto contrast = [&](int x, int y) {
    const std::uint32_t p = pixel(x, y);
    int most = 0;
    for (const int shift : {0, 8, 16}) {
      most = std::max(most, std::abs(static_cast<int>((p >> shift) & 0xff) - static_cast<int>((ground >> shift) & 0xff)));
    }
    return most;
  };
  int strongest = 0;
  for (int y = ink.y0; y < y1; ++y)
    for (int x = ink.x0; x < x1; ++x) strongest = std::max(strongest, contrast(x, y));
  if (strongest == 0) return ink;
  ink.at.reserve(static_cast<std::size_t>(ink.width * ink.height));
  for (int y = ink.y0; y < y1; ++y)
    for (int x = ink.x0; x < x1; ++x) ink.at.push_back(contrast(x, y) * 4 >= strongest);
  return ink;
}

// The ink of a drawn text, column by column: the topmost row holding ink in
// each column, -1 where there is none.
std::vector<int> ink_tops(cairo_surface_t* image, const Box& box, double scale, int& bottom) {
  const Ink ink = ink_in(image, box, scale);
  std::vector<int> tops;
  bottom = -1;
  if (ink.at.empty()) return tops;
  for (int x = ink.x0; x < ink.x0 + ink.width; ++x) {
    int top = -1;
    for (int y = ink.y0; y < ink.y0 + ink.height; ++y) {
      if (!ink(x, y)) continue;
      if (top < 0) top = y;
      bottom = std::max(bottom, y);
    }
    tops.push_back(top);
  }
  return tops;
}

// How many separate pieces of ink a box holds (pixels touching at an edge or
// a corner are one piece): joined letters make one piece, letters drawn in
// their isolated forms one each.
int ink_pieces(cairo_surface_t* image, const Box& box, double scale) {
  const Ink ink = ink_in(image, box, scale);
  if (ink.at.empty()) return 0;
  std::vector<bool> seen(ink.at.size());
  int pieces = 0;
  std::vector<std::pair<int, int>> todo;
  for (int i = 0; i < static_cast<int>(ink.at.size()); ++i) {
    if (!ink.at[static_cast<std::size_t>(i)] || seen[static_cast<std::size_t>(i)]) continue;
    ++pieces;
    seen[static_cast<std::size_t>(i)] = true;
    todo.emplace_back(i % ink.width, i / ink.width);
    while (!todo.empty()) {
      const auto [x, y] = todo.back();
      todo.pop_back();
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const int nx = x + dx, ny = y + dy;
          if (nx < 0 || ny < 0 || nx >= ink.width || ny >= ink.height) continue;
          const auto k = static_cast<std::size_t>(ny * ink.width + nx);
          if (!ink.at[k] || seen[k]) continue;
          seen[k] = true;
          todo.emplace_back(nx, ny);
        }
    }
  }
  return pieces;
}

// Which end of a drawn dot-name holds its dot: the end whose outermost ink
// starts well below the other end's (a dot sits on the baseline, letters
// rise from it). "left" for ".config" as spelled, "right" for "config.", the
// dot moved by a right-to-left paragraph; otherwise what was seen.
std::string leading_dot_side(cairo_surface_t* image, double scale, const Box& box) {
  int bottom = -1;
  const std::vector<int> tops = ink_tops(image, box, scale, bottom);
  const auto inked = [](int t) { return t >= 0; };
  const auto first = std::ranges::find_if(tops, inked);
  if (std::ranges::count_if(tops, inked) < 4) return "no ink";
  const int top = std::ranges::min(tops | std::views::filter(inked));
  const int height = bottom - top + 1;
  // Where the ink starts at an end: its outermost group of inked columns, at
  // most two wide (a dot's width, not yet the next letter's, even where
  // antialiasing joins them).
  const auto end_top = [&](auto from, auto to) {
    int most = *from;
    for (auto it = from; it != to && it - from < 2 && inked(*it); ++it) most = std::min(most, *it);
    return most;
  };
  const int left = end_top(first, tops.end());
  const int right = end_top(std::ranges::find_if(tops.rbegin(), tops.rend(), inked), tops.rend());
  if ((left - right) * 4 >= height) return "left";
  if ((right - left) * 4 >= height) return "right";
  return "unclear: ink from row " + std::to_string(left - top) + " at the left, " + std::to_string(right - top) +
         " at the right, of " + std::to_string(height);
}

// Captures the window (saved at `png`) and checks in its pixels that each
// dot-name is drawn with its dot first. Only the pixels count: WebKitGTK's
// answers about where characters are follow its layout, not always what it
// painted, and asking for them or for a capture can make it lay the page out
// again; so the capture comes before any box is asked for.
void expect_leading_dot_left(shell::Window& w, const std::string& png, const std::vector<Shown>& table) {
  auto shot = snapshot(w);
  ASSERT_TRUE(shot) << shot.error();
  cairo_surface_t* image = shot->get();
  ASSERT_EQ(cairo_surface_get_type(image), CAIRO_SURFACE_TYPE_IMAGE);
  EXPECT_EQ(cairo_surface_write_to_png(image, png.c_str()), CAIRO_STATUS_SUCCESS) << png;
  cairo_surface_flush(image);
  const double scale = cairo_image_surface_get_width(image) / std::stod(run_js(w, "return window.innerWidth;"));
  for (const Shown& s : table) {
    std::optional<Box> box = text_box(w, s.selector, s.text);
    ASSERT_TRUE(box && box->width > 0) << s.selector << " " << s.text;
    // Room for a dot's antialiased edge outside the text's advance.
    box->left -= 1;
    box->width += 2;
    EXPECT_EQ(leading_dot_side(image, scale, *box), "left") << s.selector << " " << s.text;
  }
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
  // An Arabic folder holding a dot-folder: the heading and the centre go
  // from a right-to-left name to a left-to-right one in place.
  dir.write(deep + "/صور/.cache/thumbs", 300'000);
  const std::string config = root + "/.config";
  const std::string archive = root + "/.backup-archive.tar";
  const std::string arabic = root + "/صور";
  const std::string shots = RightToLeftTest::shots();

  const int status = run_main([&](shell::App&, shell::Window& w) {
    ASSERT_TRUE(scan_in_arabic_at_smallest_size(w, root));
    ASSERT_TRUE(spin_until([&] { return run_js(w, "return document.querySelectorAll('.contents-row').length;") == "5"; }));
    ASSERT_TRUE(wait_still(w));
    const std::string row = ".contents-row[data-path=" + Json(config).dump() + "]";
    const std::string archive_row = ".contents-row[data-path=" + Json(archive).dump() + "] .row-name";
    expect_leading_dot_left(w, shots + "/01-root.png", {{row + " .row-name", ".config"}, {archive_row, ".backup-ar"}});

    // The root's path in the centre is cut from its start to fit the disc:
    // the ellipsis, then the path's end, read left to right.
    const std::string shown_root = centre_name(w);
    ASSERT_TRUE(shown_root.starts_with("…")) << shown_root;
    const std::string root_tail = shown_root.substr(std::string("…").size());
    ASSERT_GE(root_tail.size(), 6u) << shown_root;
    EXPECT_TRUE(root.ends_with(root_tail)) << shown_root;
    EXPECT_LE(centre_overreach(w, root), 0.0);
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
    run_js(w, std::string(kPointTo) + "pointTo(document.querySelector(" + Json(arc).dump() + ")); return true;");
    const std::string arc_title =
        unquoted(run_js(w, "return document.querySelector(" + Json(arc).dump() +
                            ").parentElement.querySelector(':scope > title')?.textContent ?? '';"));
    EXPECT_EQ(tooltip_order(GTK_WIDGET(w.web_view()), arc_title, root), "ltr") << arc_title;
    // A group's tooltip names its folder inside a right-to-left sentence.
    const std::string group_title = unquoted(run_js(w, std::string(kPointTo) + R"(
      const group = Array.from(document.querySelectorAll('path.arc')).find((a) => a.dataset.path.includes('\u0000'));
      pointTo(group);
      return group.parentElement.querySelector(':scope > title').textContent;)"));
    EXPECT_EQ(tooltip_order(GTK_WIDGET(w.web_view()), group_title, root), "ltr") << group_title;
    run_js(w, "for (let e = document.querySelector(" + Json(arc).dump() +
                  "); e && e.tagName !== 'svg'; e = e.parentNode) e.dispatchEvent(new MouseEvent('mouseleave')); return true;");

    // A dot-name in the centre, the breadcrumb and the heading.
    ASSERT_TRUE(open_row(w, config, ".config"));
    expect_leading_dot_left(w, shots + "/02-dot-folder.png", {
                                   {"text.sunburst-centre", ".config"},
                                   {"nav.breadcrumb", ".config"},
                                   {".contents-title", ".config"},
                               });
    expect_left_to_right(w, {
                                {"text.sunburst-centre", ".config"},
                                {"nav.breadcrumb", ".config"},
                                {"nav.breadcrumb", root},
                                {".contents-title", ".config"},
                            });
    EXPECT_LE(centre_overreach(w, config), 0.0);

    // An Arabic name reads right to left; the dot-name in it, shown in the
    // same heading and centre next, left to right again.
    ASSERT_EQ(run_js(w, "document.querySelector('.breadcrumb-button').click(); return true;"), "true");
    ASSERT_TRUE(open_row(w, arabic, "صور"));
    EXPECT_EQ(save_snapshot(w, shots + "/03-arabic-folder.png"), "");
    // (Not the chart's centre: WebKitGTK answers an SVG text's character
    // positions in logical order for Arabic, though it draws them right.)
    for (const char* where : {".contents-title", "nav.breadcrumb"}) {
      EXPECT_EQ(reading_order(w, where, "صور"), "rtl") << where;
    }
    ASSERT_TRUE(open_row(w, arabic + "/.cache", ".cache"));
    expect_leading_dot_left(w, shots + "/04-dot-in-arabic.png", {
                                   {"text.sunburst-centre", ".cache"},
                                   {"nav.breadcrumb", ".cache"},
                                   {".contents-title", ".cache"},
                               });
    EXPECT_EQ(reading_order(w, "nav.breadcrumb", "صور"), "rtl");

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
    EXPECT_EQ(save_snapshot(w, shots + "/05-confirm.png"), "");
    expect_left_to_right(w, {{"[role=dialog] .trash-path", archive}});
  });
  EXPECT_EQ(status, 0);
}

// WebKitGTK draws SVG text without the isolates inside it: a scan root whose
// shown end starts with an Arabic letter took that letter's direction in the
// chart's centre, the ellipsis and the folders reversed.
TEST_F(RightToLeftTest, TheCentrePathReadsLeftToRightWhenItsEndIsArabic) {
  test::TempDir dir;
  const std::string root = dir.mkdir("data/مجلد-الصور-القديمة-من-رحلة-الصيف/picked");
  dir.write("data/مجلد-الصور-القديمة-من-رحلة-الصيف/picked/photos/a.jpg", 200'000);
  dir.write("data/مجلد-الصور-القديمة-من-رحلة-الصيف/picked/notes.txt", 50'000);
  const std::string shots = RightToLeftTest::shots();

  const int status = run_main([&](shell::App&, shell::Window& w) {
    ASSERT_TRUE(scan_in_arabic_at_smallest_size(w, root));
    ASSERT_TRUE(wait_still(w));
    // Cut from its start to fit the disc, inside the Arabic folder's name.
    const std::string shown = centre_name(w);
    ASSERT_TRUE(shown.starts_with("…") && root.ends_with(shown.substr(std::string("…").size()))) << shown;
    ASSERT_FALSE(shown.starts_with("…/")) << shown;
    // The ellipsis is the path's first character: read left to right, it is
    // drawn at the left end, low on the line as a dot is.
    expect_leading_dot_left(w, shots + "/06-arabic-root-path.png", {{"text.sunburst-centre", shown}});
    EXPECT_LE(centre_overreach(w, root), 0.0);
  });
  EXPECT_EQ(status, 0);
}

// How many pieces of ink the first shown text under `selector` holding
// `wanted` is drawn with, in a capture saved at `png`; -1 when it isn't shown.
int text_pieces(shell::Window& w, const std::string& png, const std::string& selector, const std::string& wanted) {
  auto shot = snapshot(w);
  if (!shot) {
    ADD_FAILURE() << shot.error();
    return -1;
  }
  cairo_surface_t* image = shot->get();
  EXPECT_EQ(cairo_surface_write_to_png(image, png.c_str()), CAIRO_STATUS_SUCCESS) << png;
  cairo_surface_flush(image);
  const double scale = cairo_image_surface_get_width(image) / std::stod(run_js(w, "return window.innerWidth;"));
  const std::optional<Box> box = text_box(w, selector, wanted);
  if (!box || box->width <= 0) return -1;
  return ink_pieces(image, *box, scale);
}

// WebKitGTK lays text along a path one glyph at a time: a name in a script
// whose letters join came out on its arc in isolated letters. Drawn right,
// the arc's label and the lifted highlight's are as few pieces of ink as the
// same name drawn straight in the centre once the folder is opened.
class JoinedArcLabelTest : public RightToLeftTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(JoinedArcLabelTest, ArabicLabelsOnArcsJoinTheirLetters) {
  test::TempDir dir;
  const std::string root = dir.mkdir("picked");
  // Letters that all join and carry no dots: one piece joined, five apart.
  const std::string name = "مسلسل";
  dir.write("picked/" + name + "/a", 2'000'000);
  const std::string folder = root + "/" + name;
  const std::string theme = GetParam();
  const std::string shots = RightToLeftTest::shots() + "/joined-" + theme;

  const int status = run_main([&](shell::App&, shell::Window& w) {
    ASSERT_TRUE(wait_for_targets(w));
    run_js(w, "localStorage.setItem('quillmere.theme', " + Json(theme).dump() + "); return true;");
    ASSERT_TRUE(scan_in_arabic_at_smallest_size(w, root));
    ASSERT_EQ(unquoted(run_js(w, "return document.documentElement.dataset.theme;")), theme);
    ASSERT_TRUE(wait_still(w));
    // The folder fills the first ring: its label lies level at the bottom.
    const int on_arc = text_pieces(w, shots + "-1-arc.png", ".sunburst-frame > g:first-child text", name);
    // Its small files' group, on the ring outside, is named in the page's
    // language too (it kept the English name on a page loaded in Arabic).
    EXPECT_EQ(unquoted(run_js(w, R"(
      const group = Array.from(document.querySelectorAll('path.arc')).find((a) => a.dataset.path.includes('\u0000'));
      return group?.parentElement.querySelector('text')?.textContent.replace(/[\u2066-\u2069]/g, '') ?? 'no label';)")),
              "ملفات أخرى");

    const std::string arc = "path.arc[data-path=" + Json(folder).dump() + "]";
    run_js(w, std::string(kPointTo) + "pointTo(document.querySelector(" + Json(arc).dump() + ")); return true;");
    ASSERT_TRUE(spin_until([&] {
      return run_js(w, "return document.querySelector('[data-highlighted-path]')?.dataset.highlightedPath ?? '';") ==
             Json(folder).dump();
    }));
    ASSERT_TRUE(wait_still(w));
    const int lifted = text_pieces(w, shots + "-2-highlight.png", "[data-highlighted-path] text", name);
    run_js(w, "for (let e = document.querySelector(" + Json(arc).dump() +
                  "); e && e.tagName !== 'svg'; e = e.parentNode) e.dispatchEvent(new MouseEvent('mouseleave')); return true;");

    ASSERT_TRUE(open_row(w, folder, name));
    const int straight = text_pieces(w, shots + "-3-centre.png", "text.sunburst-centre", name);
    ASSERT_GE(straight, 1);
    EXPECT_GE(on_arc, 1);
    EXPECT_LE(on_arc, straight) << "the label on the arc is drawn in " << on_arc << " pieces";
    EXPECT_GE(lifted, 1);
    EXPECT_LE(lifted, straight) << "the highlighted label is drawn in " << lifted << " pieces";
  });
  EXPECT_EQ(status, 0);
}

INSTANTIATE_TEST_SUITE_P(Themes, JoinedArcLabelTest, ::testing::Values("light", "dark"));

}  // namespace
}  // namespace gui
