// Samples a process's resident memory and open files from /proc and keeps the peaks, and the
// first sample past the stated bounds.
import fs from 'node:fs';

/** { rss (bytes), files } of a live process, or null when it is gone. */
export function sample(pid) {
  try {
    const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
    const rss = Number(/^VmRSS:\s+(\d+) kB/m.exec(status)[1]) * 1024;
    return { rss, files: fs.readdirSync(`/proc/${pid}/fd`).length };
  } catch {
    return null;
  }
}

export class ProcSampler {
  /** `bounds`: { rss (bytes), files }. */
  constructor(bounds) {
    this.bounds = bounds;
    this.peak = { rss: 0, files: 0 };
    this.samples = 0;
    this.faults = [];
  }

  /** Samples every pid in `pids` once. */
  take(pids) {
    for (const pid of pids) {
      const s = sample(pid);
      if (!s) continue;
      this.samples++;
      this.peak.rss = Math.max(this.peak.rss, s.rss);
      this.peak.files = Math.max(this.peak.files, s.files);
      for (const what of ['rss', 'files']) {
        if (s[what] > this.bounds[what] && !this.faults.some((f) => f.startsWith(what))) {
          this.faults.push(`${what} of process ${pid} reached ${s[what]}, past its bound of ${this.bounds[what]}`);
        }
      }
    }
  }
}
