// The last answers, kept by the page for its charts and its look-back view:
// per task id its CPU share, RSS, SHR and state; per command the sums over
// its threads; for the machine the CPU sum, the running count and the
// answers' times with the gaps between them.
//
// Memory is bounded by the window: every series is a ring of `capacity`
// slots in typed arrays (one buffer per task), a task that has ended is
// dropped once its last answer leaves the window, and the buffers of dropped
// tasks are reused for new ones. Once warm, recording an answer allocates
// nothing per task.
//
// Exports:
//   WINDOW                     the answers kept by default (10 minutes at the default 3 s)
//   isGap(elapsedMs, intervalMs)  whether the time between two answers means some were missed
//   History                    the kept answers:
//     new History(capacity)    an empty history of `capacity` answers
//     push(tasks, timeMs, intervalMs)  records an answer's tasks at its time; returns its sequence number
//     markGap()                records that the next answer follows a gap (paused, connection lost)
//     count, oldest, newest    answers kept, sequence numbers of the first and last kept (-1 if none)
//     taskCount, groupCount    the tasks and commands with a series kept
//     timeAt(seq)              the time of a kept answer, or NaN
//     has(pid)                 whether a task has a series kept
//     machine()                { seqs, times, cpu, running, tasks, gapBefore }, oldest first
//     task(pid)                { cpu, mem, mem_shared, present } oldest first, or null
//     fillTaskCpu(pid, out)    writes the task's CPU series (NaN where absent) into out; returns count
//     group(command)           { cpu, mem, mem_shared, threads } oldest first, or null
//     fillGroupCpu(command, out)  as fillTaskCpu, for a command's summed CPU share
//     snapshot(seq)            the tasks as they were at a kept answer (CPU, then RSS, largest first), or null

export const WINDOW = 200;

// A call takes about a second on the host, and the next one starts an
// interval after the last answer: answers arrive every interval plus a
// second. More than twice the interval plus this allowance between two
// answers means at least one answer is missing.
const CALL_ALLOWANCE_MS = 2000;

export function isGap(elapsedMs, intervalMs) {
  if (!(intervalMs > 0)) return false;
  return elapsedMs > 2 * intervalMs + CALL_ALLOWANCE_MS;
}

// CPU shares are tenths of a percent of the machine (at most 1000); sizes
// are KiB, and 32 bits hold 4 TiB. Larger or odd values saturate, never wrap.
const MAX16 = 0xffff;
const MAX32 = 0xffffffff;
const clamp16 = (v) => (v > 0 ? (v < MAX16 ? Math.floor(v) : MAX16) : 0);
const clamp32 = (v) => (v > 0 ? (v < MAX32 ? Math.floor(v) : MAX32) : 0);

// Freed task buffers kept for reuse; beyond this a mass exit gives the
// memory back.
const SPARE_LIMIT = 1024;

class TaskRing {
  constructor(capacity) {
    const buffer = new ArrayBuffer(12 * capacity);
    this.mem = new Uint32Array(buffer, 0, capacity);
    this.shr = new Uint32Array(buffer, 4 * capacity, capacity);
    this.cpu = new Uint16Array(buffer, 8 * capacity, capacity);
    // The state letter's code; 0: not in that answer.
    this.status = new Uint16Array(buffer, 10 * capacity, capacity);
    this.bytes = new Uint8Array(buffer);
    this.pid = 0;
    this.lastSeq = -1;
    this.command = '';
    this.since = 0; // the first answer with this command
    this.older = null; // earlier names: [{ command, until }], until exclusive, oldest first
  }
}

class GroupRing {
  constructor(capacity) {
    const buffer = new ArrayBuffer(16 * capacity);
    this.cpu = new Uint32Array(buffer, 0, capacity);
    this.mem = new Uint32Array(buffer, 4 * capacity, capacity);
    this.shr = new Uint32Array(buffer, 8 * capacity, capacity);
    // 0: no thread with this command in that answer.
    this.threads = new Uint32Array(buffer, 12 * capacity, capacity);
    this.lastSeq = -1;
  }
}

export class History {
  constructor(capacity = WINDOW) {
    if (!Number.isInteger(capacity) || capacity < 1) throw new RangeError('capacity must be a positive integer');
    this.capacity = capacity;
    this.next = 0; // the sequence number of the next answer
    this.times = new Float64Array(capacity);
    this.cpuSum = new Float64Array(capacity);
    this.running = new Uint32Array(capacity);
    this.taskTotal = new Uint32Array(capacity);
    this.gapBefore = new Uint8Array(capacity);
    this.pendingGap = false;
    this.tasks = new Map();
    this.groups = new Map();
    this.spare = [];
  }

  get count() {
    return Math.min(this.next, this.capacity);
  }

  get oldest() {
    return this.next === 0 ? -1 : this.next - this.count;
  }

  get newest() {
    return this.next - 1;
  }

  get taskCount() {
    return this.tasks.size;
  }

  get groupCount() {
    return this.groups.size;
  }

  kept(seq) {
    return Number.isInteger(seq) && seq >= this.next - this.count && seq < this.next;
  }

  markGap() {
    this.pendingGap = true;
  }

  timeAt(seq) {
    return this.kept(seq) ? this.times[seq % this.capacity] : NaN;
  }

  has(pid) {
    return this.tasks.has(pid);
  }

  push(tasks, timeMs, intervalMs = 0) {
    const cap = this.capacity;
    const seq = this.next;
    const slot = seq % cap;
    const gap = this.pendingGap || (seq > 0 && isGap(timeMs - this.times[(seq - 1) % cap], intervalMs));
    this.pendingGap = false;
    this.next = seq + 1;
    this.times[slot] = timeMs;
    this.gapBefore[slot] = gap ? 1 : 0;

    let cpuSum = 0;
    let running = 0;
    let counted = 0;
    for (let i = 0; i < tasks.length; ++i) {
      const t = tasks[i];
      let ring = this.tasks.get(t.pid);
      if (ring === undefined) {
        ring = this.take(t.pid, t.command, seq);
        this.tasks.set(t.pid, ring);
      } else if (ring.lastSeq === seq) {
        continue; // the same id twice in one answer: the first counts
      } else if (ring.command !== t.command) {
        this.rename(ring, t.command, seq);
      }
      const cpu = clamp16(t.cpu);
      const mem = clamp32(t.mem);
      const shr = clamp32(t.mem_shared);
      ring.cpu[slot] = cpu;
      ring.mem[slot] = mem;
      ring.shr[slot] = shr;
      // A state is one letter; an empty one is kept as '?', not as absent.
      ring.status[slot] = t.status.length > 0 ? t.status.charCodeAt(0) : 63;
      ring.lastSeq = seq;

      let group = this.groups.get(t.command);
      if (group === undefined) {
        group = new GroupRing(cap);
        this.groups.set(t.command, group);
      }
      if (group.lastSeq !== seq) {
        group.cpu[slot] = 0;
        group.mem[slot] = 0;
        group.shr[slot] = 0;
        group.threads[slot] = 0;
        group.lastSeq = seq;
      }
      group.cpu[slot] = Math.min(MAX32, group.cpu[slot] + cpu);
      if (mem > group.mem[slot]) group.mem[slot] = mem;
      if (shr > group.shr[slot]) group.shr[slot] = shr;
      group.threads[slot] += 1;

      cpuSum += cpu;
      counted += 1;
      if (t.status === 'R') running += 1;
    }
    this.cpuSum[slot] = cpuSum;
    this.running[slot] = running;
    this.taskTotal[slot] = counted;

    // Series with no value in this answer get a hole; those whose last
    // answer left the window go.
    for (const ring of this.tasks.values()) {
      if (ring.lastSeq === seq) continue;
      ring.status[slot] = 0;
      if (seq - ring.lastSeq >= cap) {
        this.tasks.delete(ring.pid);
        if (this.spare.length < SPARE_LIMIT) this.spare.push(ring);
      }
    }
    for (const [command, group] of this.groups) {
      if (group.lastSeq === seq) continue;
      group.threads[slot] = 0;
      if (seq - group.lastSeq >= cap) this.groups.delete(command);
    }
    return seq;
  }

  take(pid, command, seq) {
    const ring = this.spare.length > 0 ? this.spare.pop() : new TaskRing(this.capacity);
    ring.bytes.fill(0);
    ring.pid = pid;
    ring.lastSeq = -1;
    ring.command = command;
    ring.since = seq;
    ring.older = null;
    return ring;
  }

  // A thread may rename itself; the look-back view shows the name it had.
  rename(ring, command, seq) {
    const oldest = this.next - this.count;
    const older = (ring.older || []).filter((n) => n.until > oldest);
    if (ring.lastSeq >= oldest) older.push({ command: ring.command, until: seq });
    ring.older = older.length > 0 ? older : null;
    ring.command = command;
    ring.since = seq;
  }

  commandAt(ring, seq) {
    if (seq >= ring.since || ring.older === null) return ring.command;
    for (const n of ring.older) if (seq < n.until) return n.command;
    return ring.command;
  }

  // The kept answers' slots, oldest first, through fn(slot, index).
  forEachSlot(fn) {
    const n = this.count;
    const first = this.next - n;
    for (let i = 0; i < n; ++i) fn((first + i) % this.capacity, i);
  }

  machine() {
    const n = this.count;
    const out = {
      seqs: new Float64Array(n),
      times: new Float64Array(n),
      cpu: new Float64Array(n),
      running: new Float64Array(n),
      tasks: new Float64Array(n),
      gapBefore: new Uint8Array(n),
    };
    const first = this.next - n;
    this.forEachSlot((slot, i) => {
      out.seqs[i] = first + i;
      out.times[i] = this.times[slot];
      out.cpu[i] = this.cpuSum[slot];
      out.running[i] = this.running[slot];
      out.tasks[i] = this.taskTotal[slot];
      out.gapBefore[i] = this.gapBefore[slot];
    });
    return out;
  }

  task(pid) {
    const ring = this.tasks.get(pid);
    if (ring === undefined) return null;
    const n = this.count;
    const out = { cpu: new Float64Array(n), mem: new Float64Array(n), mem_shared: new Float64Array(n), present: new Uint8Array(n) };
    this.forEachSlot((slot, i) => {
      const here = ring.status[slot] !== 0;
      out.present[i] = here ? 1 : 0;
      out.cpu[i] = here ? ring.cpu[slot] : NaN;
      out.mem[i] = here ? ring.mem[slot] : NaN;
      out.mem_shared[i] = here ? ring.shr[slot] : NaN;
    });
    return out;
  }

  fillTaskCpu(pid, out) {
    const ring = this.tasks.get(pid);
    const n = Math.min(this.count, out.length);
    const first = this.next - this.count;
    for (let i = 0; i < n; ++i) {
      const slot = (first + i) % this.capacity;
      out[i] = ring !== undefined && ring.status[slot] !== 0 ? ring.cpu[slot] : NaN;
    }
    return n;
  }

  group(command) {
    const group = this.groups.get(command);
    if (group === undefined) return null;
    const n = this.count;
    const out = { cpu: new Float64Array(n), mem: new Float64Array(n), mem_shared: new Float64Array(n), threads: new Float64Array(n) };
    this.forEachSlot((slot, i) => {
      const here = group.threads[slot] !== 0;
      out.threads[i] = group.threads[slot];
      out.cpu[i] = here ? group.cpu[slot] : NaN;
      out.mem[i] = here ? group.mem[slot] : NaN;
      out.mem_shared[i] = here ? group.shr[slot] : NaN;
    });
    return out;
  }

  fillGroupCpu(command, out) {
    const group = this.groups.get(command);
    const n = Math.min(this.count, out.length);
    const first = this.next - this.count;
    for (let i = 0; i < n; ++i) {
      const slot = (first + i) % this.capacity;
      out[i] = group !== undefined && group.threads[slot] !== 0 ? group.cpu[slot] : NaN;
    }
    return n;
  }

  snapshot(seq) {
    if (!this.kept(seq)) return null;
    const slot = seq % this.capacity;
    const tasks = [];
    for (const ring of this.tasks.values()) {
      const code = ring.status[slot];
      if (code === 0) continue;
      const command = this.commandAt(ring, seq);
      tasks.push({
        pid: ring.pid,
        status: String.fromCharCode(code),
        command,
        cpu: ring.cpu[slot],
        mem: ring.mem[slot],
        mem_shared: ring.shr[slot],
        lower: command.toLowerCase(),
      });
    }
    // The module's own order: CPU share, then memory, largest first.
    return tasks.sort((a, b) => b.cpu - a.cpu || b.mem - a.mem || a.pid - b.pid);
  }
}
