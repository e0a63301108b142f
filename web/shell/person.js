// What the page knows about its person: their plan, and which rooms are their own.
import { state } from './state.js';

/** The person's plan: "free" without a record. */
export function planName() {
  return state.me?.plan?.plan || 'free';
}

/** Whether the plan allows live rooms now. */
export function hasLive() {
  const name = planName();
  const status = state.me?.plan?.status;
  return (name === 'live' || name === 'live_plus') && (status === 'active' || status === 'grace');
}

/** The paid plan's name as the person reads it. */
export function planLabel() {
  return planName() === 'live_plus' ? 'Live Plus' : 'Live';
}

/** True when the person owns the room. */
export function isMine(room) {
  return !!state.me?.person?.id && room.owner === state.me.person.id;
}
