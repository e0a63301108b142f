// A network namespace of a test's own, joined to this machine by a veth pair on a private /30
// (10.192.0.0/10, picked from the process id), where the service runs behind a link the test
// can spoil: random loss in both directions (nftables) and a slow link (tc's tbf). Everything
// lives inside the namespace, so deleting it removes the rules and the link with it; that
// happens on `remove()`, at the process's exit whatever ended it, and for namespaces left by a
// run that died before either.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';

const PREFIX = 'qbnet-';

function ip(...args) { return run('ip', args); }

function run(cmd, args, input) {
  try {
    return execFileSync(cmd, args, { input, encoding: 'utf8', stdio: ['pipe', 'pipe', 'pipe'] });
  } catch (e) {
    throw new Error(`${cmd} ${args.join(' ')} failed: ${String(e.stderr || e.message).trim()}`);
  }
}

/** Deletes the namespaces of earlier runs whose process is gone. */
function removeStale() {
  for (const line of ip('netns', 'list').split('\n')) {
    const name = line.split(' ')[0];
    if (!name.startsWith(PREFIX)) continue;
    const pid = Number(name.slice(PREFIX.length));
    if (pid && !fs.existsSync(`/proc/${pid}`)) { try { ip('netns', 'del', name); } catch { /* raced with its owner */ } }
  }
}

/**
 * makeNetns() → { name, nsAddr, exec: [prefix argv], setLoss(pct), setSlowLink(rate),
 * heal(), remove() }. Fails with what to do when the machine won't make one (not root).
 */
export function makeNetns() {
  if (process.getuid() !== 0) {
    throw new Error('the network tests make a network namespace and need root (run them as root, as CI does)');
  }
  removeStale();
  const name = `${PREFIX}${process.pid}`;
  const n = process.pid % 16384;
  const net = `10.${192 + (n >> 8)}.${n & 255}`;
  const [hostIf, nsIf] = [`qbn${process.pid}h`, `qbn${process.pid}n`];
  const nsAddr = `${net}.2`;
  const inNs = (args, input) => run('ip', ['netns', 'exec', name, ...args], input);
  let removed = false;
  const remove = () => {
    if (removed) return;
    removed = true;
    try { ip('netns', 'del', name); } catch { /* never made */ }
    // The host's end usually goes with the namespace's; a half-made pair may not.
    try { ip('link', 'del', hostIf); } catch { /* already gone */ }
  };
  process.on('exit', remove);
  try {
    ip('netns', 'add', name);
    ip('link', 'add', hostIf, 'type', 'veth', 'peer', 'name', nsIf, 'netns', name);
    ip('addr', 'add', `${net}.1/30`, 'dev', hostIf);
    ip('link', 'set', hostIf, 'up');
    ip('-n', name, 'addr', 'add', `${nsAddr}/30`, 'dev', nsIf);
    ip('-n', name, 'link', 'set', nsIf, 'up');
    ip('-n', name, 'link', 'set', 'lo', 'up');
  } catch (e) {
    remove();
    throw e;
  }
  return {
    name, nsAddr,
    /** The argv prefix that runs a program inside the namespace. */
    exec: ['ip', 'netns', 'exec', name],
    /** Drops `pct` in 100 packets at random each way on the link (0: none). */
    setLoss(pct) {
      try { inNs(['nft', 'delete', 'table', 'inet', 'qbloss']); } catch { /* none yet */ }
      if (!pct) return;
      inNs(['nft', '-f', '-'], `table inet qbloss {
  chain in { type filter hook input priority 0; policy accept; iifname "${nsIf}" numgen random mod 100 < ${pct} drop; }
  chain out { type filter hook output priority 0; policy accept; oifname "${nsIf}" numgen random mod 100 < ${pct} drop; }
}\n`);
    },
    /** The service's side sends at most `rate` (tc's form, "256kbit"); null: at the link's speed. */
    setSlowLink(rate) {
      try { inNs(['tc', 'qdisc', 'del', 'dev', nsIf, 'root']); } catch { /* none yet */ }
      if (rate) inNs(['tc', 'qdisc', 'add', 'dev', nsIf, 'root', 'tbf', 'rate', rate, 'burst', '16kbit', 'latency', '500ms']);
    },
    /** No loss and the full speed again. */
    heal() { this.setLoss(0); this.setSlowLink(null); },
    remove,
  };
}
