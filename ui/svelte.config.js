import adapter from '@sveltejs/adapter-static';

/** @type {import('@sveltejs/kit').Config} */
const config = {
  kit: {
    // A single-page app: every path that names no file gets index.html from the shell,
    // and the client router picks the page.
    adapter: adapter({ pages: 'build', assets: 'build', fallback: 'index.html', strict: true }),
    // Absolute asset paths, so that pages at any depth ("/chat-window") load the same modules.
    paths: { relative: false },
    // The page's content-security policy, written into index.html as a meta tag (the shell's
    // custom scheme sends no headers of its own). Scripts come only from the application: its
    // modules and the inline start script, by its hash. Styles may be inline (Svelte, KaTeX and
    // mermaid write style attributes); answer images may be data URLs (dropped pictures), and so
    // may the spoken answers of the voice panel.
    csp: {
      mode: 'hash',
      directives: {
        'default-src': ['self'],
        'script-src': ['self'],
        'style-src': ['self', 'unsafe-inline'],
        'img-src': ['self', 'data:', 'blob:'],
        'font-src': ['self', 'data:'],
        'connect-src': ['self'],
        'media-src': ['self', 'data:', 'blob:', 'mediastream:'],
        'worker-src': ['self', 'blob:'],
        'object-src': ['none'],
        'frame-src': ['none'],
        'child-src': ['none'],
        'base-uri': ['self'],
        'form-action': ['none']
      }
    }
  }
};

export default config;
