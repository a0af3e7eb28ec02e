// The last answers, kept by the page for its charts and its look-back view:
// per task id its CPU share, RSS, SHR and state; per command the sums over
// its threads; for the machine the CPU sum, the running count and the
// answers' times with the gaps between them.
//
// A task's series is its id's run of answers under one name: an id that
// was absent from an answer, or whose name changed, may be another task
// (Linux reuses ids), so its series begins anew there.
//
// Memory is bounded by the samples in the window, whatever the churn: each
// answer is kept as columns of typed arrays (one row per task, ordered by
// id, so a task's series is a binary search per answer), in a ring of
// `capacity` answers whose buffers are reused; a task or a command that no
// kept answer holds is forgotten. Once warm, recording an answer allocates
// nothing per task (only for ids and commands new to the window).
//
// Exports:
//   WINDOW                     the answers kept by default (10 minutes at the default 3 s)
//   isGap(elapsedMs, intervalMs)  whether the time between two answers means some were missed
//   History                    the kept answers:
//     new History(capacity)    an empty history of `capacity` answers
//     push(tasks, timeMs, intervalMs)  records an answer's tasks at its time, intervalMs the refresh
//                              interval it was asked at (0: paused, by hand); returns its sequence number
//     markGap()                records that the next answer follows a gap (paused, connection lost)
//     count, oldest, newest    answers kept, sequence numbers of the first and last kept (-1 if none)
//     taskCount, groupCount    the task ids and commands some kept answer holds
//     timeAt(seq)              the time of a kept answer, or NaN
//     has(pid)                 whether some kept answer holds the task
//     byteLength()             the bytes of every typed array the history holds
//     machine()                { seqs, times, cpu, running, tasks, gapBefore }, oldest first
//     task(pid)                { cpu, mem, mem_shared, present } oldest first (NaN and 0 outside the
//                              task's current series), or null
//     fillTaskCpu(pid, out)    writes the task's CPU series (NaN where absent) into out; returns count
//     group(command)           { cpu, mem, mem_shared, threads } oldest first, or null
//     fillGroupCpu(command, out)  as fillTaskCpu, for a command's summed CPU share
//     snapshot(seq)            the tasks as they were at a kept answer (CPU, then RSS, largest first), or null;
//                              the same array while that answer is kept: treat it as read-only

import { shownLower } from './view.mjs';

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

// Rows are put in id order by sorting one number per row, id * ROW_SPAN +
// row, exact in a double while ids stay below 2^31 and answers below 2^21
// rows (Linux ids stop at 2^22).
const ROW_SPAN = 2 ** 21;
const MAX_PID = 2 ** 31;
// A state letter is ASCII; anything else is kept as '?'.
const UNKNOWN_STATE = 63;

// Buffers grow past the largest answer by a little, so that a list that
// wobbles by a few tasks does not reallocate at every answer.
const grown = (n) => n + (n >> 4) + 64;

class Answer {
  constructor() {
    this.size = 0; // rows the buffers hold
    this.length = 0; // rows in use
    this.pid = new Uint32Array(0);
    this.mem = new Uint32Array(0);
    this.shr = new Uint32Array(0);
    this.cpu = new Uint16Array(0);
    this.status = new Uint8Array(0);
    this.groupSize = 0;
    this.groups = 0; // group rows in use, by command id
    this.gid = new Uint32Array(0);
    this.gcpu = new Uint32Array(0);
    this.gmem = new Uint32Array(0);
    this.gshr = new Uint32Array(0);
    this.gthreads = new Uint32Array(0);
  }

  reserve(rows) {
    if (rows <= this.size) return;
    const n = grown(rows);
    this.size = n;
    this.pid = new Uint32Array(n);
    this.mem = new Uint32Array(n);
    this.shr = new Uint32Array(n);
    this.cpu = new Uint16Array(n);
    this.status = new Uint8Array(n);
  }

  reserveGroups(rows) {
    if (rows <= this.groupSize) return;
    const n = grown(rows);
    this.groupSize = n;
    this.gid = new Uint32Array(n);
    this.gcpu = new Uint32Array(n);
    this.gmem = new Uint32Array(n);
    this.gshr = new Uint32Array(n);
    this.gthreads = new Uint32Array(n);
  }
}

// The row of `key` in the first `length` entries of the ascending `keys`, or -1.
function find(keys, length, key) {
  let lo = 0;
  let hi = length - 1;
  while (lo <= hi) {
    const mid = (lo + hi) >>> 1;
    const k = keys[mid];
    if (k < key) lo = mid + 1;
    else if (k > key) hi = mid - 1;
    else return mid;
  }
  return -1;
}

export class History {
  constructor(capacity = WINDOW) {
    if (!Number.isInteger(capacity) || capacity < 1) throw new RangeError('capacity must be a positive integer');
    this.capacity = capacity;
    this.next = 0; // the sequence number of the next answer
    this.answers = Array.from({ length: capacity }, () => new Answer());
    this.times = new Float64Array(capacity);
    this.cpuSum = new Float64Array(capacity);
    this.running = new Uint32Array(capacity);
    this.taskTotal = new Uint32Array(capacity);
    this.gapBefore = new Uint8Array(capacity);
    this.intervals = new Float64Array(capacity); // the interval each answer was asked at
    this.pendingGap = false;
    // Per task id: { pid, command, since, older, lastSeq, series }; older
    // holds the names it had before `since`: [{ command, until }], oldest
    // first; series is the first answer of the id's current series.
    this.tasks = new Map();
    // Per command: { id, command, lastSeq }; ids are reused once free.
    this.commands = new Map();
    this.freeIds = [];
    this.nextId = 0;
    // Scratch space reused by every push.
    this.order = new Float64Array(0);
    this.touched = new Uint32Array(0);
    this.sumCpu = new Float64Array(0);
    this.maxMem = new Uint32Array(0);
    this.maxShr = new Uint32Array(0);
    this.threadCount = new Uint32Array(0);
    // The last snapshot: the look-back view asks again at every keystroke
    // and sort, and a kept answer never changes.
    this.lastSnapshot = { seq: -1, tasks: null };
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
    return this.commands.size;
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

  byteLength() {
    let bytes = 0;
    for (const a of this.answers) {
      for (const column of [a.pid, a.mem, a.shr, a.cpu, a.status, a.gid, a.gcpu, a.gmem, a.gshr, a.gthreads]) {
        bytes += column.byteLength;
      }
    }
    for (const column of [this.times, this.cpuSum, this.running, this.taskTotal, this.gapBefore, this.intervals,
      this.order, this.touched, this.sumCpu, this.maxMem, this.maxShr, this.threadCount]) {
      bytes += column.byteLength;
    }
    return bytes;
  }

  push(tasks, timeMs, intervalMs = 0) {
    const cap = this.capacity;
    const seq = this.next;
    const slot = seq % cap;
    // Answers asked for by hand while paused are points of their own; after
    // a change of interval the longer of the two is what the spacing meant.
    const previous = (seq - 1) % cap;
    const paused = !(intervalMs > 0);
    const gap = this.pendingGap || (seq > 0 &&
      (paused || isGap(timeMs - this.times[previous], Math.max(intervalMs, this.intervals[previous]))));
    this.pendingGap = false;
    this.next = seq + 1;
    this.times[slot] = timeMs;
    this.intervals[slot] = paused ? 0 : intervalMs;
    this.gapBefore[slot] = gap ? 1 : 0;

    const n = Math.min(tasks.length, ROW_SPAN);
    if (this.order.length < n) this.order = new Float64Array(grown(n));
    const order = this.order;
    let valid = 0;
    for (let i = 0; i < n; ++i) {
      const pid = tasks[i].pid;
      if (Number.isInteger(pid) && pid >= 0 && pid < MAX_PID) order[valid++] = pid * ROW_SPAN + i;
    }
    order.subarray(0, valid).sort();

    const answer = this.answers[slot];
    answer.reserve(valid);
    let rows = 0;
    let groups = 0;
    let cpuSum = 0;
    let running = 0;
    let lastPid = -1;
    for (let k = 0; k < valid; ++k) {
      const key = order[k];
      const pid = Math.floor(key / ROW_SPAN);
      if (pid === lastPid) continue; // the same id twice in one answer: the first counts
      lastPid = pid;
      const t = tasks[key - pid * ROW_SPAN];
      const command = String(t.command);
      const cpu = clamp16(t.cpu);
      const mem = clamp32(t.mem);
      const shr = clamp32(t.mem_shared);
      const code = typeof t.status === 'string' && t.status.length > 0 ? t.status.charCodeAt(0) : UNKNOWN_STATE;
      answer.pid[rows] = pid;
      answer.cpu[rows] = cpu;
      answer.mem[rows] = mem;
      answer.shr[rows] = shr;
      answer.status[rows] = code > 0 && code < 128 ? code : UNKNOWN_STATE;
      rows += 1;

      let known = this.tasks.get(pid);
      if (known === undefined) {
        known = { pid, command, since: seq, older: null, lastSeq: seq, series: seq };
        this.tasks.set(pid, known);
      } else {
        if (known.lastSeq !== seq - 1) known.series = seq;
        if (known.command !== command) {
          this.rename(known, command, seq);
          known.series = seq;
        }
      }
      known.lastSeq = seq;

      let named = this.commands.get(command);
      if (named === undefined) {
        named = { id: this.freeIds.length > 0 ? this.freeIds.pop() : this.nextId++, command, lastSeq: -1 };
        this.commands.set(command, named);
      }
      const id = named.id;
      if (named.lastSeq !== seq) {
        named.lastSeq = seq;
        this.reserveScratch(id, groups);
        this.touched[groups++] = id;
        this.sumCpu[id] = 0;
        this.maxMem[id] = 0;
        this.maxShr[id] = 0;
        this.threadCount[id] = 0;
      }
      this.sumCpu[id] += cpu;
      if (mem > this.maxMem[id]) this.maxMem[id] = mem;
      if (shr > this.maxShr[id]) this.maxShr[id] = shr;
      this.threadCount[id] += 1;

      cpuSum += cpu;
      if (t.status === 'R') running += 1;
    }
    answer.length = rows;
    this.cpuSum[slot] = cpuSum;
    this.running[slot] = running;
    this.taskTotal[slot] = rows;

    // The answer's commands by id, for a binary search per answer.
    const touched = this.touched.subarray(0, groups).sort();
    answer.reserveGroups(groups);
    for (let g = 0; g < groups; ++g) {
      const id = touched[g];
      answer.gid[g] = id;
      answer.gcpu[g] = Math.min(MAX32, this.sumCpu[id]);
      answer.gmem[g] = this.maxMem[id];
      answer.gshr[g] = this.maxShr[id];
      answer.gthreads[g] = this.threadCount[id];
    }
    answer.groups = groups;

    // Ids and commands whose last answer left the window go.
    for (const known of this.tasks.values()) {
      if (seq - known.lastSeq >= cap) this.tasks.delete(known.pid);
    }
    for (const named of this.commands.values()) {
      if (seq - named.lastSeq >= cap) {
        this.commands.delete(named.command);
        this.freeIds.push(named.id);
      }
    }
    return seq;
  }

  reserveScratch(id, groups) {
    if (id >= this.sumCpu.length) {
      const n = grown(id + 1);
      const grow = (old, Type) => {
        const a = new Type(n);
        a.set(old);
        return a;
      };
      this.sumCpu = grow(this.sumCpu, Float64Array);
      this.maxMem = grow(this.maxMem, Uint32Array);
      this.maxShr = grow(this.maxShr, Uint32Array);
      this.threadCount = grow(this.threadCount, Uint32Array);
    }
    if (groups >= this.touched.length) {
      const touched = new Uint32Array(grown(groups + 1));
      touched.set(this.touched);
      this.touched = touched;
    }
  }

  // A thread may rename itself (and an id may be reused by another
  // program); the look-back view shows the name it had then.
  rename(known, command, seq) {
    const oldest = this.next - this.count;
    const older = (known.older || []).filter((n) => n.until > oldest);
    if (known.lastSeq >= oldest) older.push({ command: known.command, until: seq });
    known.older = older.length > 0 ? older : null;
    known.command = command;
    known.since = seq;
  }

  commandAt(known, seq) {
    if (seq >= known.since || known.older === null) return known.command;
    for (const n of known.older) if (seq < n.until) return n.command;
    return known.command;
  }

  machine() {
    const n = this.count;
    const first = this.next - n;
    const out = {
      seqs: new Float64Array(n),
      times: new Float64Array(n),
      cpu: new Float64Array(n),
      running: new Float64Array(n),
      tasks: new Float64Array(n),
      gapBefore: new Uint8Array(n),
    };
    for (let i = 0; i < n; ++i) {
      const slot = (first + i) % this.capacity;
      out.seqs[i] = first + i;
      out.times[i] = this.times[slot];
      out.cpu[i] = this.cpuSum[slot];
      out.running[i] = this.running[slot];
      out.tasks[i] = this.taskTotal[slot];
      out.gapBefore[i] = this.gapBefore[slot];
    }
    return out;
  }

  task(pid) {
    const known = this.tasks.get(pid);
    if (known === undefined) return null;
    const n = this.count;
    const first = this.next - n;
    const out = { cpu: new Float64Array(n), mem: new Float64Array(n), mem_shared: new Float64Array(n), present: new Uint8Array(n) };
    for (let i = 0; i < n; ++i) {
      const a = this.answers[(first + i) % this.capacity];
      const row = first + i >= known.series ? find(a.pid, a.length, pid) : -1;
      out.present[i] = row >= 0 ? 1 : 0;
      out.cpu[i] = row >= 0 ? a.cpu[row] : NaN;
      out.mem[i] = row >= 0 ? a.mem[row] : NaN;
      out.mem_shared[i] = row >= 0 ? a.shr[row] : NaN;
    }
    return out;
  }

  fillTaskCpu(pid, out) {
    const n = Math.min(this.count, out.length);
    const first = this.next - this.count;
    const known = this.tasks.get(pid);
    const since = known === undefined ? Infinity : known.series;
    for (let i = 0; i < n; ++i) {
      const a = this.answers[(first + i) % this.capacity];
      const row = first + i >= since ? find(a.pid, a.length, pid) : -1;
      out[i] = row >= 0 ? a.cpu[row] : NaN;
    }
    return n;
  }

  group(command) {
    const named = this.commands.get(command);
    if (named === undefined) return null;
    const n = this.count;
    const first = this.next - n;
    const out = { cpu: new Float64Array(n), mem: new Float64Array(n), mem_shared: new Float64Array(n), threads: new Float64Array(n) };
    for (let i = 0; i < n; ++i) {
      const a = this.answers[(first + i) % this.capacity];
      const row = find(a.gid, a.groups, named.id);
      out.threads[i] = row >= 0 ? a.gthreads[row] : 0;
      out.cpu[i] = row >= 0 ? a.gcpu[row] : NaN;
      out.mem[i] = row >= 0 ? a.gmem[row] : NaN;
      out.mem_shared[i] = row >= 0 ? a.gshr[row] : NaN;
    }
    return out;
  }

  fillGroupCpu(command, out) {
    const named = this.commands.get(command);
    const n = Math.min(this.count, out.length);
    const first = this.next - this.count;
    for (let i = 0; i < n; ++i) {
      const a = this.answers[(first + i) % this.capacity];
      const row = named === undefined ? -1 : find(a.gid, a.groups, named.id);
      out[i] = row >= 0 ? a.gcpu[row] : NaN;
    }
    return n;
  }

  snapshot(seq) {
    if (!this.kept(seq)) return null;
    if (this.lastSnapshot.seq === seq) return this.lastSnapshot.tasks;
    const a = this.answers[seq % this.capacity];
    const tasks = new Array(a.length);
    for (let row = 0; row < a.length; ++row) {
      const pid = a.pid[row];
      const command = this.commandAt(this.tasks.get(pid), seq);
      tasks[row] = {
        pid,
        status: String.fromCharCode(a.status[row]),
        command,
        cpu: a.cpu[row],
        mem: a.mem[row],
        mem_shared: a.shr[row],
        lower: shownLower(command),
      };
    }
    // The module's own order: CPU share, then memory, largest first.
    tasks.sort((x, y) => y.cpu - x.cpu || y.mem - x.mem || x.pid - y.pid);
    this.lastSnapshot = { seq, tasks };
    return tasks;
  }
}
