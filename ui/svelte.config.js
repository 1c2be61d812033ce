import adapter from '@sveltejs/adapter-static';

/** @type {import('@sveltejs/kit').Config} */
const config = {
  kit: {
    // A single-page app: every path that names no file gets index.html from the shell,
    // and the client router picks the page.
    adapter: adapter({ pages: 'build', assets: 'build', fallback: 'index.html', strict: true }),
    // Absolute asset paths, so that pages at any depth ("/chat-window") load the same modules.
    paths: { relative: false }
  }
};

export default config;
