// Test pages answered in the browser as though the service's web folder held them. Everything
// else still comes from the real service, so a page's relative imports load the shell's own
// modules and the built-in cartridges, with the service's origin.
import path from 'node:path';

const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript' };

/**
 * servePages(context, url, files): in `context` (a browser context or a page), each path of
 * `files` ("/app/__t.html" → text or bytes) under the service at `url` answers with that file.
 */
export function servePages(context, url, files) {
  const { origin } = new URL(url);
  const wanted = (u) => u.origin === origin && Object.hasOwn(files, u.pathname);
  return context.route(wanted, (route) => {
    const file = new URL(route.request().url()).pathname;
    return route.fulfill({ contentType: TYPES[path.extname(file)] || 'application/octet-stream', body: files[file] });
  });
}
