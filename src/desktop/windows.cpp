// The windows the backend opens in code: the presentation ("Schulungsmodus") and the detached chat.
#include <chrono>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "command/define.h"
#include "command/emit.h"
#include "command/record_json.h"
#include "command/window_host.h"
#include "command/window_labels.h"
#include "desktop/states.h"

namespace tandrel {

namespace {

// A plan's clear that found no window begins a deck all the same: the page it opens starts from
// that clear, so the deck opens on its first slide.
void open_presentation_window(WindowHost& w, Shared<PresentationDeck>& deck) {
  if (w.has_window(kPresentationWindow)) {
    w.show_window(kPresentationWindow);
    w.focus_window(kPresentationWindow);
    return;
  }
  WindowConfig c;
  c.label = kPresentationWindow;
  c.url_path = std::exchange(deck.lock()->cleared_without_window, false) ? "/presentation?deck" : "/presentation";
  c.title = "Claude — Schulungsmodus";
  c.width = 1200;
  c.height = 800;
  w.create_window(c);
}

void presentation_open(WindowHost& w, Shared<PresentationDeck>& deck) { open_presentation_window(w, deck); }

void presentation_send_slide(WindowHost& w, EventSink& events, Shared<PresentationDeck>& deck,
                             PresentationSlidePayload slide) {
  if (!w.has_window(kPresentationWindow)) {
    open_presentation_window(w, deck);
    // The new page needs a moment to load and subscribe; sent earlier, the slide would be lost.
    if (!w.wait_for_listener(kPresentationWindow, "presentation-slide", 15000))
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
  }
  if (!w.has_window(kPresentationWindow)) return;
  emit<"presentation-slide">(&events, slide);
}

void presentation_clear(WindowHost& w, EventSink& events, Shared<PresentationDeck>& deck) {
  const bool shown = w.has_window(kPresentationWindow);
  deck.lock()->cleared_without_window = !shown;
  if (shown) emit<"presentation-clear">(&events);
}

void presentation_close(WindowHost& w) {
  if (w.has_window(kPresentationWindow)) w.close_window(kPresentationWindow);
}

void chat_window_open(WindowHost& w, EventSink& events) {
  if (w.has_window(kChatWindow)) {
    w.show_window(kChatWindow);
    w.focus_window(kChatWindow);
    emit<"chat-detached">(&events);
    return;
  }
  WindowConfig c;
  c.label = kChatWindow;
  c.url_path = "/chat-window";
  c.title = "Claude — Chat";
  c.width = 800;
  c.height = 900;
  c.min_width = 500;
  c.min_height = 400;
  w.create_window(c);
  emit<"chat-detached">(&events);
  EventSink* sink = &events;
  w.on_window_destroyed(kChatWindow, [sink] { emit<"chat-reattached">(sink); });
}

// A page loaded anew (a reload of the main window) learns whether the chat is detached.
bool chat_window_is_open(WindowHost& w) { return w.has_window(kChatWindow); }

void chat_window_close(WindowHost& w, EventSink& events) {
  if (w.has_window(kChatWindow)) w.close_window(kChatWindow);
  emit<"chat-reattached">(&events);
}

}  // namespace

void register_window_commands(CommandTable& t) {
  define(t, "presentation_open", presentation_open);
  define(t, "presentation_send_slide", presentation_send_slide, {"slide"}, Outside::Windows);
  define(t, "presentation_clear", presentation_clear);
  define(t, "presentation_close", presentation_close);
  define(t, "chat_window_open", chat_window_open);
  define(t, "chat_window_close", chat_window_close);
  define(t, "chat_window_is_open", chat_window_is_open);
}

}  // namespace tandrel
