// Notifications a page shows through the web interface, kept where a test can read them.

/**
 * An init script (page.addInitScript, or openShell's `init`): every notification the page makes
 * is still shown, and kept in window.shown as { title, body }.
 */
export function recordNotifications() {
  const Real = window.Notification;
  window.shown = [];
  window.Notification = class extends Real {
    constructor(title, options) { super(title, options); window.shown.push({ title, body: options?.body }); }
  };
}
