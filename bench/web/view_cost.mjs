// What the page's view logic costs per answer and per interaction, at 200,
// 2000 and 10000 tasks, beside the filter and sort of the page before it
// (kept here as the reference: code-unit command order, ties in the module's
// order). A measurement, not a test:
//
//   node bench/web/view_cost.mjs [rounds]
//
// Each figure is the median of `rounds` runs over fresh copies of one list,
// in ms; both sides get the same input and return a new array.

import { History, WINDOW } from '../../platform/www/lib/history.mjs';
import { buildView, filterTasks, groupByCommand, holdOrder, sortGroups, sortTasks } from '../../platform/www/lib/view.mjs';
import { makeTasks, nextAnswer } from './page_tasks.mjs';

const rounds = Number(process.argv[2] || 31);

// The page's former computeView, less its DOM: indices into the tasks.
function formerView(tasks, filter, key, dir) {
  const text = filter.trim();
  let view;
  if (text === '') {
    view = new Array(tasks.length);
    for (let i = 0; i < tasks.length; ++i) view[i] = i;
  } else {
    const pid = /^\d+$/.test(text) ? Number(text) : NaN;
    const lower = text.toLowerCase();
    view = [];
    for (let i = 0; i < tasks.length; ++i) {
      const t = tasks[i];
      if (t.pid === pid || t.lower.includes(lower) || t.command.includes(text)) view.push(i);
    }
  }
  if (key !== null) {
    const isText = key === 'status' || key === 'command';
    view.sort((a, b) => {
      const x = tasks[a][key];
      const y = tasks[b][key];
      const order = isText ? (x < y ? -1 : x > y ? 1 : 0) : x - y;
      return order !== 0 ? order * dir : a - b;
    });
  }
  return view;
}

function median(fn) {
  const times = [];
  for (let r = 0; r < rounds; ++r) {
    const start = process.hrtime.bigint();
    fn();
    times.push(Number(process.hrtime.bigint() - start) / 1e6);
  }
  times.sort((a, b) => a - b);
  return times[Math.floor(times.length / 2)];
}

const cases = [
  ['sort by CPU', (t) => formerView(t, '', 'cpu', -1), (t) => sortTasks(t, 'cpu', -1)],
  ['sort by command', (t) => formerView(t, '', 'command', 1), (t) => sortTasks(t, 'command', 1)],
  ['filter "work" + CPU sort', (t) => formerView(t, 'work', 'cpu', -1), (t) => sortTasks(filterTasks(t, 'work'), 'cpu', -1)],
  ['group + sort by CPU', null, (t) => sortGroups(groupByCommand(t), 'cpu', -1)],
  ['grouped view, two expanded', null, (t) => buildView(t, { key: 'cpu', direction: -1, grouped: true, expanded: new Set(['smbd', 'java']) })],
];

console.log(`median of ${rounds} runs, ms; "former" is the page's filter and sort before the split`);
console.log('tasks  case                          former     now   now/former');
for (const count of [200, 2000, 10000]) {
  const tasks = makeTasks(count, 3);
  for (const [name, former, now] of cases) {
    // Warm both sides first, so that neither pays for compilation.
    for (let i = 0; i < 5; ++i) {
      if (former) former(tasks.slice());
      now(tasks.slice());
    }
    const a = former ? median(() => former(tasks.slice())) : NaN;
    const b = median(() => now(tasks.slice()));
    console.log(String(count).padStart(5) + '  ' + name.padEnd(28) + (former ? a.toFixed(2) : '-').padStart(8) +
      b.toFixed(2).padStart(8) + (former ? (b / a).toFixed(2) : '-').padStart(13));
  }
  // Per answer: the held order and the history's push, then the series a
  // screenful of sparklines (50 rows) and a snapshot read.
  const next = nextAnswer(tasks, 1, 0.01);
  const held = median(() => holdOrder(tasks, null, next));
  const history = new History(WINDOW);
  let answer = tasks;
  for (let a = 0; a < WINDOW; ++a) {
    history.push(answer, 3000 * a, 3000);
    answer = nextAnswer(answer, a + 2, 0.001);
  }
  let at = WINDOW * 3000;
  const push = median(() => history.push(answer, (at += 3000), 3000));
  const out = new Float64Array(WINDOW);
  const rows = answer.slice(0, 50);
  const spark = median(() => { for (const t of rows) history.fillTaskCpu(t.pid, out); });
  // Two answers in turn: the history keeps the last snapshot it made.
  let which = 0;
  const snap = median(() => history.snapshot(history.newest - 100 - (which ^= 1)));
  console.log(String(count).padStart(5) + `  held order ${held.toFixed(2)}, history push ${push.toFixed(2)}, ` +
    `50 sparkline series ${spark.toFixed(2)}, snapshot ${snap.toFixed(2)}`);
}
