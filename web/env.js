// The service this build of the page talks to. A service that serves the page answers this file
// itself, with its own public address in both names.
export const BUILD_API = 'http://localhost:8790';
/** The address of the service that served this page; null when none did (the desktop program, a static server). */
export const PAGE_API = null;
