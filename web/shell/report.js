// Reporting a cartridge (or a room) to the people who run the service.
import { api } from '../api.js';
import { $, html, raw } from './markup.js';
import { sheet, toast } from './sheets.js';

const REPORT_REASONS = [
  ['scam', 'Scam or asks for passwords or money'],
  ['harmful', 'Harmful or dangerous'],
  ['sexual', 'Sexual content'],
  ['hate', 'Hate or harassment'],
  ['illegal', 'Illegal'],
  ['spam', 'Spam'],
  ['other', 'Something else'],
];

const REPORT_DETAILS_MAX = 500;

/** Reports the slot's cartridge (in a room: with the room) to the people who run the service. */
export async function reportSheet(s) {
  const choice = await sheet(html`<h3>Report ${s.name}</h3>
    <p class="muted">We look at every report within 24 hours. The owner isn't told who reported it.</p>
    <div class="choices">${REPORT_REASONS.map(([key, label], i) => html`<label class="choice">
    <input type="radio" name="report-reason" value="${key}"${i === 0 && raw(' checked')}><span>${label}</span></label>`)}</div>
    <div class="field"><textarea id="report-details" rows="3" maxlength="${REPORT_DETAILS_MAX}" placeholder="Anything we should know (optional)"></textarea></div>`,
  [{ label: 'Cancel', value: null }, { label: 'Send report', solid: true, value: (el) => ({
    reason: $('input[name="report-reason"]:checked', el)?.value ?? REPORT_REASONS[0][0],
    details: $('#report-details', el)?.value ?? '',
  }) }]);
  if (!choice) return;
  try {
    await api('POST', '/v1/reports', {
      cartridge_id: s.cloudId, room_id: s.kind === 'room' ? s.room.id : undefined, reason: choice.reason, details: choice.details,
    });
    toast("Thanks. We'll look at it.");
  } catch (err) {
    toast(err.message);
  }
}
