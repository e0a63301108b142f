// The Studio's record (one conversation, for the cartridge in the slot), what follows from it,
// and closing the panel.
import { state } from './state.js';
import { $ } from './markup.js';

/** Statuses of an edit that is still under way. */
export const RUNNING = ['queued', 'working', 'waiting_for_agent'];

/** A phone-sized window, where the chat and the app take turns instead of sitting side by side. */
export const NARROW = window.matchMedia('(max-width: 720px)');
export const narrow = () => NARROW.matches;
/** A touch screen's coarse pointer: a phone or a tablet. */
export const coarsePointer = () => window.matchMedia('(pointer: coarse)').matches;

/** The Studio of this page: one conversation, for the cartridge in the slot. */
export const studio = { open: false, brain: 'ai', thread: [], ai: null, timer: 0, loaded: false, built: false };

/** The Studio panel's element. */
export const studioEl = () => $('#studio');
/** The newest request of the conversation. */
export const lastEdit = () => studio.thread[studio.thread.length - 1];

/** True while the latest request is still being worked on. */
export function studioBusy() {
  return RUNNING.includes(lastEdit()?.status);
}

/** The allowance of the service's AI: the thread's, else the person's, else nothing left. */
export function allowance() {
  return studio.ai || state.me?.ai || { free_left: 0, credits: 0 };
}

/** True when one of the person's devices is an AI agent. */
export function hasAgent() {
  return (state.me?.devices || []).some((d) => d.role === 'agent');
}

/** Closes the Studio; the slot goes back to showing only the cartridge. */
export function closeStudio() {
  studio.open = false;
  clearTimeout(studio.timer);
  const el = studioEl();
  el.hidden = true;
  el.replaceChildren();
  studio.built = false;
  $('#slot').classList.remove('previewing');
  $('#studio-float')?.remove();
}

/** Who makes the next change, after the allowance and the linked agents had their say. */
export function settleBrain() {
  const aiOn = allowance().available !== false;
  const agent = hasAgent();
  if (!aiOn) studio.brain = 'agent';
  else if (!agent && studio.brain === 'agent') studio.brain = 'ai';
  return { aiOn, agent, needsSetup: !aiOn && !agent };
}

/** The allowance line under the prompt. */
export function allowanceText(brain = studio.brain, a = allowance()) {
  if (brain === 'agent') return 'Your own AI on your computer makes this change.';
  const free = Number(a.free_left) || 0;
  const credits = Number(a.credits) || 0;
  if (free > 0) return `${free} free change${free === 1 ? '' : 's'} left`;
  if (credits > 0) return `${credits} credits left`;
  return 'Free changes used';
}
