// The JS heap that the page's answer history holds, and what recording an
// answer costs, at a given number of tasks. A measurement, not a test:
//
//   node --expose-gc bench/web/history_heap.mjs [tasks] [answers]
//
// The history's series live in ArrayBuffers, which V8 counts outside
// heapUsed (as arrayBuffers); both are printed, and their sum is the figure
// that the page's budget is about. Each step is measured after a forced
// collection, with one answer's tasks alive on both sides of the difference
// (the page holds the last answer anyway).

import { History, WINDOW } from '../../platform/www/lib/history.mjs';
import { makeTasks, nextAnswer } from './page_tasks.mjs';

if (typeof globalThis.gc !== 'function') {
  console.error('run with node --expose-gc');
  process.exit(2);
}

const taskCount = Number(process.argv[2] || 10000);
const answers = Number(process.argv[3] || 1000);
const MB = 1024 * 1024;

function used() {
  globalThis.gc();
  globalThis.gc();
  const m = process.memoryUsage();
  return { heap: m.heapUsed, buffers: m.arrayBuffers };
}

function run(label, churn) {
  let tasks = makeTasks(taskCount, 7);
  const base = used();
  const history = new History(WINDOW);
  const rows = [];
  const pushMs = [];
  let t = 0;
  for (let a = 0; a < answers; ++a) {
    if (a > 0) tasks = nextAnswer(tasks, a, churn);
    const start = process.hrtime.bigint();
    history.push(tasks, (t += 3000), 3000);
    pushMs.push(Number(process.hrtime.bigint() - start) / 1e6);
    if ([1, 100, WINDOW, 2 * WINDOW, answers].includes(a + 1)) {
      const now = used();
      rows.push({ answers: a + 1, heap: now.heap - base.heap, buffers: now.buffers - base.buffers, tasks: history.taskCount });
    }
  }
  // Bytes allocated by a push once warm: the growth of heapUsed over a few
  // pushes of one answer, too few to set off a collection in between.
  const reps = 100;
  let perPush = NaN;
  for (let attempt = 0; attempt < 5 && !(perPush >= 0); ++attempt) {
    globalThis.gc();
    const before = process.memoryUsage().heapUsed;
    for (let i = 0; i < reps; ++i) history.push(tasks, (t += 3000), 3000);
    perPush = (process.memoryUsage().heapUsed - before) / reps;
  }
  const warm = pushMs.slice(WINDOW).sort((x, y) => x - y);
  const median = warm.length > 0 ? warm[Math.floor(warm.length / 2)] : NaN;
  console.log(`\n${label}: ${taskCount} tasks, ${answers} answers, window ${WINDOW}`);
  console.log('answers  heapUsed MB  arrayBuffers MB  sum MB  tasks kept');
  for (const r of rows) {
    console.log(
      String(r.answers).padStart(7) + (r.heap / MB).toFixed(1).padStart(13) + (r.buffers / MB).toFixed(1).padStart(17) +
      ((r.heap + r.buffers) / MB).toFixed(1).padStart(8) + String(r.tasks).padStart(12));
  }
  console.log(`push once warm: median ${median.toFixed(2)} ms, ${perPush.toFixed(0)} bytes of heap allocated per push (${(perPush / taskCount).toFixed(3)} per task)`);
}

run('steady list (values change, ids stay)', 0);
run('churn (1 % of the tasks replaced per answer)', 0.01);
