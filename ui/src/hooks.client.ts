import type { HandleClientError } from '@sveltejs/kit';

// A route that fails to load or render is logged; the error page shows it inside the layout.
export const handleError: HandleClientError = ({ error, status, message }) => {
  console.error(`Fehler beim Laden der Seite (${status}):`, error);
  return { message };
};
