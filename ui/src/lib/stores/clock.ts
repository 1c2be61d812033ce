// The current time for relative texts ("vor 5 Min"): one shared timer, running only while a view
// shows such a text, once a minute, which is as fine as those texts go.
import { readable } from 'svelte/store';

export const minuteClock = readable(new Date(), (set) => {
  set(new Date());
  const timer = setInterval(() => set(new Date()), 60_000);
  return () => clearInterval(timer);
});
