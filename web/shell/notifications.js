// Notifications from the shell itself: the permission, the Me tab's test, and restoring
// scheduled ones at start.
import * as native from '../native.js';
import { toast } from './sheets.js';

/** The notification permission, asked of the native service or the browser. */
export const { notificationPermission, requestNotificationPermission } = native;

/** The Me view's "Test": one notification now, and whether it showed. */
export async function testNotification() {
  const shown = await native.showNotification({ title: 'Quillbin', body: 'Notifications work on this device.' });
  toast(shown ? 'Sent a test notification.' : 'Notifications are off for Quillbin.');
}

/** At start: shows what was missed within the hour and re-arms the rest; never stops the start. */
export function restoreScheduled() {
  try { native.restoreScheduled(); } catch (err) { console.warn('scheduled', err?.message ?? err); }
}
