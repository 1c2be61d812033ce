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
    if ((clipsX(cs) || cs.textOverflow === 'ellipsis') && el.scrollWidth > el.clientWidth + 1)
      report('cut', el, ' (' + el.scrollWidth + ' > ' + el.clientWidth + ' px wide)');
    if (clipsY(cs) && el.scrollHeight > el.clientHeight + 2)
      report('cut', el, ' (' + el.scrollHeight + ' > ' + el.clientHeight + ' px high)');
  });

  var rootBox = root.getBoundingClientRect();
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
        report('cut', parent, ' (below ' + describe(a) + ')');
        break;
      }
    }
    if (!inScroller && (left < rootBox.left - 1 || right > rootBox.right + 1))
      report('outside', parent, ' (' + Math.round(left) + '..' + Math.round(right) + ' in ' +
             Math.round(rootBox.left) + '..' + Math.round(rootBox.right) + ')');
  }
  return JSON.stringify(faults);
)JS";

}  // namespace

std::vector<std::string> layout_faults(WebDriver& driver, const LayoutCheck& check) {
  Json answer = driver.execute(kScript, Json::array({check.root, check.may_scroll}));
  if (!answer.is_string()) return {"no answer from the page: " + answer.dump()};
  return Json::parse(answer.get<std::string>()).get<std::vector<std::string>>();
}

std::string layout_report(WebDriver& driver, const LayoutCheck& check) {
  driver.execute_async("var done = arguments[0]; requestAnimationFrame(function () { requestAnimationFrame(done); });");
  std::string report;
  for (const auto& fault : layout_faults(driver, check)) report += "\n  " + fault;
  return report;
}

bool resize_window(WebDriver& driver, int width, int height) {
  Json rect = {{"x", 0}, {"y", 0}, {"width", width}, {"height", height}};
  driver.request("POST", "/session/" + driver.session_id() + "/window/rect", &rect);
  return eventually([&] { return driver.execute("return window.innerWidth;") == width; }, kStepTimeout);
}

}  // namespace e2e
