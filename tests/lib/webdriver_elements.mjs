// What a person does in a window, through WebDriver: find an element, click it, type into it,
// and step into a frame (a cartridge's page) and back out. Works on a Session of webdriver.mjs.
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function command(session, method, path, body) {
  const response = await fetch(session.base + path, {
    method, headers: { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body), signal: AbortSignal.timeout(60000),
  });
  const answer = await response.json();
  if (!response.ok) {
    const v = answer.value || {};
    const error = new Error(`WebDriver ${method} ${path}: ${v.error}: ${v.message}`);
    error.code = v.error;
    throw error;
  }
  return answer.value;
}

/**
 * The element `css` selects in the current frame, once there is one that is shown
 * (at most `timeout` ms): a reference for click, type and enterFrame.
 */
export async function element(session, css, { timeout = 10000 } = {}) {
  const until = Date.now() + timeout;
  for (;;) {
    try {
      const found = await command(session, 'POST', '/element', { using: 'css selector', value: css });
      const id = found[ELEMENT];
      if (await command(session, 'GET', `/element/${id}/displayed`)) return { [ELEMENT]: id };
    } catch (error) {
      if (error.code !== 'no such element' && error.code !== 'stale element reference') throw error;
    }
    if (Date.now() > until) throw new Error(`no element shows for ${css}`);
    await sleep(50);
  }
}

/** Clicks the element as a mouse would; refused when something else covers it. */
export async function click(session, css) {
  const ref = await element(session, css);
  await command(session, 'POST', `/element/${ref[ELEMENT]}/click`, {});
}

/** Types `text` into the element as keystrokes ("\n" presses Enter). */
export async function type(session, css, text) {
  const ref = await element(session, css);
  await command(session, 'POST', `/element/${ref[ELEMENT]}/value`, { text });
}

/** Moves the session into the frame `css` selects; runs and clicks then act inside it. */
export async function enterFrame(session, css) {
  const ref = await element(session, css);
  await command(session, 'POST', '/frame', { id: ref });
}

/** Moves the session back to the top frame (the shell page). */
export function leaveFrames(session) {
  return command(session, 'POST', '/frame', { id: null });
}
