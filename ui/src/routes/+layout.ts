// The runtime environment module: the build then ships "/_app/env.js" (empty: the UI has no
// public environment values) and the start script loads it before the router starts.
import '$env/dynamic/public';

// Everything renders in the web view: no server, nothing rendered ahead of time.
export const ssr = false;
export const prerender = false;
