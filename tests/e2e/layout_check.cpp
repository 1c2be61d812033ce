/*
 * Measures in the page whether the text under one element can be read, and hands what it finds
 * back as strings. layout_report waits two frames, calls layout_faults, which runs kScript through
 * the driver, and joins the faults into one message; resize_window stands apart and prepares a
 * window for such checks. Inside the script the passes run in a fixed order and share the lists of
 * faults and of elements already reported, so an element keeps the first fault found for it. The
 * script's helper functions stand below its return statement and still work, because JavaScript
 * hoists function declarations.
 */
#include "layout_check.h"

namespace e2e {

namespace {

// Runs in the page. A box "clips" when its overflow is hidden or clip (an ellipsis needs that too);
// a box "scrolls" when its overflow is auto or scroll. Text is measured by its own line boxes
// (a range over each text node), so a short label in a wide cell is not a fault.
constexpr const char* kScript = R"JS(
  var root = document.querySelector(arguments[0]);
  var mayScroll = arguments[1];
  if (!root) return JSON.stringify(['no element ' + arguments[0]]);
  var faults = [];
  var reported = [];  // one line per element: its first fault
  function describe(el) {
    var s = el.tagName.toLowerCase();
    if (el.getAttribute('data-testid')) s += '[data-testid=' + el.getAttribute('data-testid') + ']';
    if (typeof el.className === 'string' && el.className.trim())
      s += '.' + el.className.trim().split(/\s+/).filter(function (c) { return !/^svelte-/.test(c); }).join('.');
    var text = (el.textContent || '').replace(/\s+/g, ' ').trim();
    return s + ' "' + text.slice(0, 70) + '"';
  }
  function report(kind, el, extra) {
    if (reported.indexOf(el) >= 0) return;
    reported.push(el);
    faults.push(kind + ': ' + describe(el) + (extra || ''));
  }
  function allowed(el) { return !!mayScroll && !!el.closest(mayScroll); }
  function clipsX(cs) { return cs.overflowX === 'hidden' || cs.overflowX === 'clip'; }
  function clipsY(cs) { return cs.overflowY === 'hidden' || cs.overflowY === 'clip'; }
  function scrollsX(cs) { return cs.overflowX === 'auto' || cs.overflowX === 'scroll'; }
  function shown(el) { return el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden'; }

  var all = [root].concat(Array.prototype.slice.call(root.querySelectorAll('*')));
  all.forEach(function (el) {
    if (!shown(el)) return;
    var cs = getComputedStyle(el);
    var hasText = (el.textContent || '').trim() !== '';
    if (scrollsX(cs) && el.scrollWidth > el.clientWidth + 1 && !allowed(el))
      report('scrolls sideways', el, ' (' + el.scrollWidth + ' > ' + el.clientWidth + ')');
    if (!hasText) return;
    // The browser's own hyphenation loads its dictionary on the page's thread at the first line it
    // breaks (seconds of a frozen window) and breaks a letter late after each umlaut: the page
    // puts soft hyphens into its texts instead.
    if (cs.hyphens === 'auto' || cs.webkitHyphens === 'auto') report('browser hyphenation', el);
    if ((clipsX(cs) || cs.textOverflow === 'ellipsis') && el.scrollWidth > el.clientWidth + 1)
      report('cut', el, ' (' + el.scrollWidth + ' > ' + el.clientWidth + ' px wide)');
    if (clipsY(cs) && el.scrollHeight > el.clientHeight + 2 && !wholeInTooltip(el, cs))
      report('cut', el, ' (' + el.scrollHeight + ' > ' + el.clientHeight + ' px high)');
  });

  var rootBox = root.getBoundingClientRect();
  var texts = [];  // every shown text: its element, its layer and its line boxes
  var walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  var range = document.createRange();
  for (var node = walker.nextNode(); node; node = walker.nextNode()) {
    if (!node.textContent.trim()) continue;
    var parent = node.parentElement;
    if (!parent || !shown(parent)) continue;
    range.selectNodeContents(node);
    var rects = Array.prototype.filter.call(range.getClientRects(), function (r) { return r.width > 0; });
    if (!rects.length) continue;
    var left = Math.min.apply(null, rects.map(function (r) { return r.left; }));
    var right = Math.max.apply(null, rects.map(function (r) { return r.right; }));
    var top = Math.min.apply(null, rects.map(function (r) { return r.top; }));
    var bottom = Math.max.apply(null, rects.map(function (r) { return r.bottom; }));
    var inScroller = false;
    for (var a = parent; a && a !== root.parentElement; a = a.parentElement) {
      var acs = getComputedStyle(a);
      var box = a.getBoundingClientRect();
      var innerLeft = box.left + a.clientLeft, innerRight = innerLeft + a.clientWidth;
      var innerTop = box.top + a.clientTop, innerBottom = innerTop + a.clientHeight;
      var outX = left < innerLeft - 1 || right > innerRight + 1;
      if (scrollsX(acs)) {
        inScroller = true;
        if (outX && !allowed(a)) report('scrolls sideways', a, ' (for ' + describe(parent) + ')');
        break;
      }
      if (clipsX(acs) && outX) { report('cut', parent, ' (by ' + describe(a) + ')'); break; }
      if (clipsY(acs) && (top < innerTop - 2 || bottom > innerBottom + 2)) {
        if (!wholeInTooltip(a, acs)) report('cut', parent, ' (below ' + describe(a) + ')');
        break;
      }
    }
    if (!inScroller && (left < rootBox.left - 1 || right > rootBox.right + 1))
      report('outside', parent, ' (' + Math.round(left) + '..' + Math.round(right) + ' in ' +
             Math.round(rootBox.left) + '..' + Math.round(rootBox.right) + ')');
    checkWords(node, parent);
    var seen = visibleRects(trimmedRects(node), parent);
    if (seen.length) texts.push({node: node, parent: parent, layer: layerOf(parent), rects: seen});
  }

  // Texts that run into each other: two texts of one layer whose boxes overlap, or whose words
  // touch on one line with no gap between them.
  for (var i = 0; i < texts.length; i++) {
    for (var j = i + 1; j < texts.length; j++) {
      var a = texts[i], b = texts[j];
      if (a.layer !== b.layer || a.parent === b.parent) continue;
      if (a.parent.contains(b.parent) || b.parent.contains(a.parent)) {
        if (overlapping(a.rects, b.rects)) report('overlaps', b.parent, ' (' + describe(a.parent) + ')');
        continue;
      }
      if (overlapping(a.rects, b.rects)) { report('overlaps', b.parent, ' (' + describe(a.parent) + ')'); continue; }
      if (touching(a, b) || touching(b, a)) report('runs into', b.parent, ' (' + describe(a.parent) + ')');
    }
  }

  // Empty fields too narrow for their placeholder.
  root.querySelectorAll('input:not([type=checkbox]):not([type=radio]), textarea').forEach(function (field) {
    if (!shown(field) || field.value || !field.placeholder || field.tagName === 'TEXTAREA') return;
    var cs = getComputedStyle(field);
    var ctx = document.createElement('canvas').getContext('2d');
    ctx.font = cs.font;
    var room = field.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight);
    var need = ctx.measureText(field.placeholder).width;
    if (room + 1 < need)
      report('cut', field, ' (placeholder "' + field.placeholder + '" needs ' + Math.ceil(need) + ' px, has ' +
             Math.floor(room) + ')');
  });

  // Selects too narrow for the option they show.
  root.querySelectorAll('select').forEach(function (sel) {
    if (!shown(sel) || sel.selectedIndex < 0) return;
    var cs = getComputedStyle(sel);
    var ctx = document.createElement('canvas').getContext('2d');
    ctx.font = cs.font;
    var need = ctx.measureText(sel.options[sel.selectedIndex].text).width + parseFloat(cs.paddingLeft) +
               parseFloat(cs.paddingRight) + 14;
    if (sel.clientWidth + 1 < need)
      report('squeezed', sel, ' (' + sel.clientWidth + ' < ' + Math.ceil(need) + ' px for "' +
             sel.options[sel.selectedIndex].text + '")');
  });
  return JSON.stringify(faults);

  // A text clamped to a few lines whose tooltip holds it whole (a very long title) reads whole there.
  function wholeInTooltip(el, cs) {
    var clamp = cs.webkitLineClamp || cs.getPropertyValue('-webkit-line-clamp');
    return !!clamp && clamp !== 'none' && el.getAttribute('title') === el.textContent.replace(/\u00ad/g, '').trim();
  }
  // The positioned box a text is drawn in (a menu over the list below it is meant to cover it).
  function layerOf(el) {
    for (var a = el; a && a !== root; a = a.parentElement) {
      var p = getComputedStyle(a).position;
      if (p === 'absolute' || p === 'fixed' || p === 'sticky') return a;
    }
    return root;
  }
  function lineRects(r) {
    return Array.prototype.filter.call(r.getClientRects(), function (x) { return x.width > 0 && x.height > 0; });
  }
  function trimmedRects(node) {
    var t = node.textContent, start = t.search(/\S/), end = t.search(/\s*$/);
    if (start < 0) return [];
    var r = document.createRange();
    r.setStart(node, start);
    r.setEnd(node, end);
    return lineRects(r);
  }
  // The parts of the boxes inside every box around them that hides or scrolls its overflow.
  function visibleRects(rects, el) {
    var l = -Infinity, t = -Infinity, r = Infinity, b = Infinity;
    for (var a = el; a && a !== document.documentElement; a = a.parentElement) {
      var cs = getComputedStyle(a);
      if (cs.overflowX === 'visible' && cs.overflowY === 'visible') continue;
      var box = a.getBoundingClientRect();
      l = Math.max(l, box.left + a.clientLeft);
      t = Math.max(t, box.top + a.clientTop);
      r = Math.min(r, box.left + a.clientLeft + a.clientWidth);
      b = Math.min(b, box.top + a.clientTop + a.clientHeight);
    }
    return rects.map(function (x) {
      return {left: Math.max(x.left, l), top: Math.max(x.top, t), right: Math.min(x.right, r),
              bottom: Math.min(x.bottom, b), height: x.height};
    }).filter(function (x) { return x.right - x.left > 0 && x.bottom - x.top > 0; });
  }
  function overlapping(ra, rb) {
    return ra.some(function (x) {
      return rb.some(function (y) {
        var w = Math.min(x.right, y.right) - Math.max(x.left, y.left);
        var h = Math.min(x.bottom, y.bottom) - Math.max(x.top, y.top);
        return w > 2 && h > 2;
      });
    });
  }
  // The end of a's last word meets the start of b's first word on one line.
  function touching(a, b) {
    if (!/[\p{L}\p{N}]$/u.test(a.node.textContent.trim()) || !/^[\p{L}\p{N}]/u.test(b.node.textContent.trim()))
      return false;
    var x = a.rects[a.rects.length - 1], y = b.rects[0];
    var sameLine = Math.min(x.bottom, y.bottom) - Math.max(x.top, y.top) > Math.min(x.height, y.height) / 2;
    var gap = y.left - x.right;
    return sameLine && gap > -1 && gap < 1.5;
  }
  // A word of letters (or letters joined by hyphens) is broken across lines only at a hyphen or a
  // soft hyphen it has; a word that needs three lines has been squeezed into a column.
  // Paths, ids and code (anything with other characters) may break anywhere.
  function checkWords(node, parent) {
    var re = /\S+/g, m, r = document.createRange();
    while ((m = re.exec(node.textContent))) {
      var lead = m[0].match(/^[(\[„"'»«‚]*/)[0].length;
      var word = m[0].slice(lead).replace(/[)\]"“'.,;:!?»«‘]+$/, '');
      if (!/^\p{L}+([-\u00ad]\p{L}+)*$/u.test(word)) continue;
      var at = m.index + lead;
      word.split(/[-\u00ad]/).forEach(function (piece) {
        if (piece.length >= 4) {
          r.setStart(node, at);
          r.setEnd(node, at + piece.length);
          var tops = [];
          lineRects(r).forEach(function (x) {
            if (!tops.some(function (t) { return Math.abs(t - x.top) < 3; })) tops.push(x.top);
          });
          if (tops.length > 2) report('squeezed', parent, ' ("' + piece + '" over ' + tops.length + ' lines)');
          else if (tops.length === 2) report('broken inside a word', parent, ' ("' + piece + '")');
        }
        at += piece.length + 1;
      });
    }
  }
)JS";

}  // namespace

// The passes go from elements to texts, then to pairs of texts, then to inputs and selects, and
// since an element is reported once, their order decides the wording: a cell first found "cut" is
// not listed again as "outside". Small tolerances absorb fractional pixels. With a clientWidth of
// 200, a scrollWidth of 201 passes and 202 is a fault; heights have 2 px to spare. Two texts
// overlap when they share more than 2 px both ways, and run into each other when letters or digits
// on one line are 1 px apart, but not at 1.5 px.
std::vector<std::string> layout_faults(WebDriver& driver, const LayoutCheck& check) {
  // The two strings arrive in the script as arguments[0] and arguments[1], so their order is
  // fixed. An empty may_scroll exempts nothing: the script tests it before it calls closest, which
  // would throw on an empty selector. Of the word checks, "Rechnungs-export" is split at its
  // hyphen into pieces of 9 and 6 letters, and the offset moves on by the piece plus one for the
  // hyphen. A piece laid out on two lines is "broken inside a word", on three or more "squeezed";
  // pieces under four letters are passed over.
  Json answer = driver.execute(kScript, Json::array({check.root, check.may_scroll}));
  // The script returns a string on each of its paths, so another type means that it gave no usable
  // result. That becomes a fault of its own, with the raw answer in it, because an empty list
  // would read as a view without faults.
  if (!answer.is_string()) return {"no answer from the page: " + answer.dump()};
  // The answer is decoded twice: the driver's reply holds a string, and that string holds a JSON
  // array. The text "[]" gives an empty vector. The conversion needs each entry to be a string, so
  // the script has to keep building its faults as text; an object among them would make get throw.
  return Json::parse(answer.get<std::string>()).get<std::vector<std::string>>();
}

// Works on the same root and exemptions as layout_faults and only adds the wait and the joining.
// Callers test the result with empty(), so nothing may be put into it when there are no faults,
// not even a heading.
std::string layout_report(WebDriver& driver, const LayoutCheck& check) {
  // One frame would not do: a requestAnimationFrame callback runs before its own frame is laid out
  // and painted. The second callback, asked for inside the first, runs when that frame is over,
  // and only then does it call done, the callback that ends the asynchronous script. With no
  // arguments of the caller's own, done is arguments[0]; an argument added here would move it back
  // by one.
  driver.execute_async("var done = arguments[0]; requestAnimationFrame(function () { requestAnimationFrame(done); });");
  std::string report;
  // Each fault starts with its own line break and two spaces, so the whole can be put straight
  // after a heading: "1024x700 right-02-voice:" is followed by the faults, one to a line and
  // indented below it.
  for (const auto& fault : layout_faults(driver, check)) report += "\n  " + fault;
  return report;
}

bool resize_window(WebDriver& driver, int width, int height) {
  // The position goes along with the size and puts the window in the top left corner. A window
  // left further to the right could reach past the edge of the screen at the larger sizes.
  Json rect = {{"x", 0}, {"y", 0}, {"width", width}, {"height", height}};
  driver.request("POST", "/session/" + driver.session_id() + "/window/rect", &rect);
  // The request sets the outer window, while the page reports its inner width, so the two agree
  // only where the window has no frame at its sides. The page lays itself out again some time
  // after the request is answered, hence the polling. The width alone decides the result; a caller
  // that depends on the height has to look at it itself.
  return eventually([&] { return driver.execute("return window.innerWidth;") == width; }, kStepTimeout);
}

}  // namespace e2e
