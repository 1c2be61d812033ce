#pragma once
// What a user cannot read without hovering or scrolling sideways, found in the page through the
// element boxes: text cut by a box that hides its overflow (an ellipsis included; a text clamped to
// a few lines with the whole of it as its tooltip is not), text outside its pane, boxes that
// scroll sideways, texts that overlap or run into each other, words broken without a hyphen or
// squeezed into a narrow column, text left to the browser's own hyphenation, and fields and
// selects too narrow for their placeholder or choice.
#include <string>
#include <vector>

#include "e2e_support.h"

namespace e2e {

struct LayoutCheck {
  // The pane (or dialog) whose text is checked; its first match is used.
  std::string root;
  // Boxes that may scroll sideways on purpose (a wide table or a code block in an answer).
  std::string may_scroll;
};

// One line per fault ("cut", "outside", "scrolls sideways", "overlaps", "runs into", "broken inside a
// word", "squeezed", "browser hyphenation"), naming the element and its text;
// empty when everything under the root can be read. A missing root is a fault too.
std::vector<std::string> layout_faults(WebDriver& driver, const LayoutCheck& check);

// The same after the page's next two frames (a list laid out after its data arrived), as one
// message with a line per fault; empty when everything reads whole.
std::string layout_report(WebDriver& driver, const LayoutCheck& check);

// Sets the window's size; false when the page did not take the new width in time.
bool resize_window(WebDriver& driver, int width, int height);

}  // namespace e2e
