// Personal sync of the open cartridge: keeping it current, and the words that say how its data stands.
import { hasUnsent, syncOpenSlotWith, syncOverview, syncStatus } from '../sync.js';
import { state } from './state.js';
import { $ } from './markup.js';
import { toast } from './sheets.js';
import { loadMe } from './loading.js';
import { postEvent } from './slot_frame.js';

/** The name a person knows a cartridge by, from its cartridge key. */
function cartName(ck) {
  if (ck.startsWith('builtin:')) return state.builtins.find((b) => `builtin:${b.slug}` === ck)?.name;
  return state.carts.find((c) => c.id === ck)?.name ?? state.rooms.find((r) => r.cartridge_id === ck)?.name;
}

/** Told once per key: data that the service will never take stays on this device. */
export function tellRefused(ck, keys, reason) {
  const name = cartName(ck) || 'A cartridge';
  const why = {
    too_large: 'data too large to sync',
    value_too_large: 'data too large to sync',
    quota_exceeded: 'data that no longer fits in your synced space',
  }[reason] || "data that can't be synced";
  toast(`${name} has ${why}. It stays on this device.`);
}

const SYNC_LABELS = { offline: 'offline, changes wait here', waiting: 'changes waiting to sync', synced: 'synced' };

/** The strip's quiet word on the open cartridge's data (a room's strip shows its connection). */
export function drawSyncState() {
  const slot = state.slot;
  const el = $('#slot .room-state');
  if (!slot || slot.kind === 'room' || !el) return;
  const status = state.me && state.me.role !== 'agent' ? syncStatus(slot.cartKey) : null;
  el.textContent = status === 'offline' && !hasUnsent(slot.cartKey) ? 'offline' : SYNC_LABELS[status] ?? '';
  el.dataset.sync = status ?? '';
}

/** The Me tab's line on the whole device's data. */
export function syncSummary() {
  if (!state.me || state.me.role === 'agent') return 'Not syncing';
  const { offline, waiting } = syncOverview();
  const some = waiting.length === 1 ? '1 cartridge' : `${waiting.length} cartridges`;
  if (offline) return waiting.length ? `Offline: changes in ${some} wait on this device` : 'Offline';
  return waiting.length ? `Changes in ${some} waiting to sync` : 'Everything in step';
}

/** Keeps the open cartridge current while the page is visible and tells it which keys changed. */
export async function syncOpenSlot() {
  // A start without the service leaves no record of this device; without one nothing syncs.
  if (state.slot && !state.me && document.visibilityState === 'visible') await loadMe();
  drawSyncState();
  return syncOpenSlotWith({
    slot: () => state.slot,
    visible: () => document.visibilityState === 'visible',
    post: (slot, event, data) => postEvent(event, data),
  });
}

/** A hint that another device changed the open cartridge (or that hints were missed): fetch now. */
export function hinted(ck) {
  return ck === null || state.slot?.cartKey === ck ? syncOpenSlot() : undefined;
}
