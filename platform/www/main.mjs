// The process list page: wires the polling loop, the kept history, the view
// logic and the drawing together, and answers the keyboard and the pointer.
// The view (sort, filter, interval, grouping, selection) lives in the
// address's fragment; the token never does.

import { columnsFor, stateName, DEFAULT_SORT, columnByKey } from './lib/columns.mjs';
import { visible, formatCpu, formatAge, formatClock, formatCount } from './lib/format.mjs';
import { readTasks, buildView, summarize, statesPresent, diffTasks, holdOrder, rowKey, isGroup, moveSelection }
  from './lib/view.mjs';
import { History } from './lib/history.mjs';
import { encodeView, decodeView, INTERVALS } from './lib/urlstate.mjs';
import { toTSV, toCSV } from './lib/export.mjs';
import { takeToken, Poller } from './poll.mjs';
import { ListTable } from './table.mjs';
import { MachineChart } from './charts.mjs';
import { DetailPanel } from './detail.mjs';

const el = (id) => document.getElementById(id);
const ui = {
  filter: el('filter'), interval: el('interval'), pause: el('pause'), now: el('now'), group: el('group'),
  unsort: el('unsort'), copy: el('copy'), csv: el('csv'), json: el('json'), busy: el('busy'),
  paused: el('paused'), problem: el('problem'), announce: el('announce'), summary: el('summary'),
  machine: el('machine-chart'), past: el('past'), pastText: el('past-text'), live: el('live'),
  scroller: el('scroller'), held: el('held'), table: el('list'), caption: el('caption'),
  legend: el('legend'),
};

const state = {
  view: decodeView(window.location.hash, INTERVALS),
  tasks: [], // the last answer's tasks, in the module's order
  body: null, // the last answer's text, for the JSON download
  snapshotMs: 0, // Date.now() of the last answer
  added: new Set(), // PIDs new in the last answer
  endedTasks: [], // tasks of the answer before that the last one lacks
  endedKeys: new Set(), // row keys drawn struck out last time
  expanded: new Set(), // commands whose groups show their threads
  holding: false, // the pointer or the focus is in the list
  shown: [], // the rows drawn, in order
  pastSeq: -1, // the answer looked back at, or -1: live
  lastInterval: 3, // the interval to resume with after a pause
  problem: null,
  gone: null, // the selected task, once it has ended
};
if (state.view.interval > 0) state.lastInterval = state.view.interval;

const kept = new History();
const table = new ListTable(
  { table: ui.table, head: el('head'), cols: el('cols'), rows: el('rows') },
  { sparkFor: (row, out) => (isGroup(row) ? kept.fillGroupCpu(row.command, out) : kept.fillTaskCpu(row.pid, out)) },
);
const machineChart = new MachineChart(ui.machine, (seq) => lookBack(seq));
const detail = new DetailPanel(el('detail'), kept, () => closeDetail());

const viewName = () => (state.view.grouped ? 'groups' : 'tasks');
const selectedKey = () => (state.view.grouped ? (state.view.command === null ? null : 'g' + state.view.command)
  : state.view.task);

// ---- the view ----

function saveView() {
  const fragment = encodeView(state.view);
  const address = window.location.pathname + window.location.search + fragment;
  if (window.location.pathname + window.location.search + window.location.hash !== address) {
    window.history.replaceState(null, '', address);
  }
}

function fitColumns() {
  const width = ui.scroller.clientWidth || window.innerWidth;
  table.setColumns(ListTable.fitting(columnsFor(viewName()), width), sortBy, state.view.grouped);
  const words = table.showSort(state.view.sort, state.view.direction, viewName(), DEFAULT_SORT);
  ui.caption.textContent = (state.view.grouped ? 'Commands and their threads. ' : 'Threads. ') + words + '.';
  return words;
}

// The tasks the table works from: the last answer's, or those of a past one.
function currentTasks() {
  if (state.pastSeq >= 0) return kept.snapshot(state.pastSeq) || [];
  // Ended tasks stay one refresh, struck out, in the task view.
  let tasks = state.tasks;
  if (!state.view.grouped && state.endedTasks.length > 0) tasks = tasks.concat(state.endedTasks);
  // The selected task stays, marked ended, until another is selected.
  if (!state.view.grouped && state.gone !== null && !state.endedTasks.includes(state.gone)) tasks = tasks.concat([state.gone]);
  return tasks;
}

// Filters, sorts, groups and draws the list again; while the list is held,
// rows keep their places.
function refreshView(timing) {
  const start = timing && timing.start !== undefined ? timing.start : performance.now();
  const tasks = currentTasks();
  // The module's own order is by CPU share; groups, which it does not
  // make, are put in that order too, as the header shows.
  const grouped = state.view.grouped && state.view.sort === null;
  const key = grouped ? DEFAULT_SORT.key : state.view.sort;
  const direction = grouped ? DEFAULT_SORT.direction : state.view.direction;
  const built = buildView(tasks, {
    filter: state.view.filter, key, direction, grouped: state.view.grouped, expanded: state.expanded,
  });
  let rows = built.rows;
  let ended = new Set();
  if (state.pastSeq < 0 && !state.view.grouped) {
    for (const t of state.endedTasks) ended.add(t.pid);
    if (state.gone !== null) ended.add(state.gone.pid);
  }
  if (state.holding && state.pastSeq < 0 && timing && timing.answer) {
    const held = holdOrder(state.shown, state.endedKeys, rows);
    rows = held.rows;
    for (const k of held.ended) ended.add(k);
  }
  state.shown = rows;
  state.endedKeys = ended;
  table.setRows(rows, { added: state.pastSeq < 0 ? state.added : new Set(), ended, expanded: state.expanded });
  table.select(selectedKey());
  table.draw();
  showSummary(tasks, built.tasks);
  updateDetail();
  // Reading a layout property makes the browser lay the new rows out now,
  // so that the time below includes it.
  void ui.table.offsetHeight;
  const drawMs = performance.now() - start;
  // For the benchmark, not for people: the page's own figures as data.
  const data = document.body.dataset;
  data.drawMs = drawMs.toFixed(2);
  data.rows = String(tasks.length);
  if (timing && timing.parseMs !== undefined) {
    data.parseMs = timing.parseMs.toFixed(2);
    data.answers = String(Number(data.answers || 0) + 1);
  }
}

function showSummary(all, shown) {
  if (state.snapshotMs === 0 && state.pastSeq < 0) return;
  const counts = summarize(all, shown);
  const s = counts.shown;
  const a = counts.all;
  let text;
  if (shown === all || s.tasks === a.tasks) {
    text = formatCount(a.tasks, 'thread', 'threads') + ', ' + a.running + ' running, CPU ' + formatCpu(a.cpu) + ' %';
  } else {
    text = 'Shown: ' + formatCount(s.tasks, 'thread', 'threads') + ', ' + s.running + ' running, CPU ' +
      formatCpu(s.cpu) + ' % · machine: ' + formatCount(a.tasks, 'thread', 'threads') + ', ' + a.running +
      ' running, CPU ' + formatCpu(a.cpu) + ' %';
  }
  if (state.view.grouped) {
    const groups = new Set();
    for (const t of shown) groups.add(t.command);
    text += ' · ' + formatCount(groups.size, 'command', 'commands');
  }
  const at = state.pastSeq >= 0 ? kept.timeAt(state.pastSeq) : state.snapshotMs;
  text += (state.pastSeq >= 0 ? ' · past answer ' : ' · snapshot ') + formatClock(new Date(at));
  ui.summary.textContent = text;
  showLegend(all);
}

let legendKey = '';
function showLegend(tasks) {
  const letters = statesPresent(tasks);
  const key = letters.join('');
  if (key === legendKey) return;
  legendKey = key;
  ui.legend.textContent = '';
  for (const letter of letters) {
    const pair = document.createElement('div');
    const dt = document.createElement('dt');
    dt.textContent = visible(letter);
    const dd = document.createElement('dd');
    dd.textContent = stateName(letter);
    pair.append(dt, dd);
    ui.legend.appendChild(pair);
  }
}

function announce(text) {
  if (ui.announce.textContent !== text) ui.announce.textContent = text;
}

// ---- the answers ----

function onAnswer(data, body, jsonMs) {
  const start = performance.now();
  const tasks = readTasks(data);
  if (tasks === null) return 'The server sent a success without a process list.';
  // Reading the answer ends here; the rest is the drawing with its history.
  const drawStart = performance.now();
  const parseMs = jsonMs + (drawStart - start);
  const diff = diffTasks(state.tasks, tasks);
  // The first answer marks nothing as new.
  state.added = state.snapshotMs === 0 ? new Set() : diff.added;
  state.endedTasks = diff.ended;
  const selected = state.view.task;
  if (selected !== null && state.gone === null) {
    const last = diff.ended.find((t) => t.pid === selected);
    if (last !== undefined) state.gone = last;
  }
  state.tasks = tasks;
  state.body = body;
  // The list describes the second before its answer arrived.
  state.snapshotMs = Date.now();
  kept.push(tasks, state.snapshotMs, state.view.interval * 1000);
  machineChart.draw(kept, state.pastSeq);
  refreshView({ answer: true, parseMs, start: drawStart });
  return null;
}

function onProblem(text) {
  state.problem = text;
  if (text === null) {
    if (!ui.problem.hidden) ui.problem.hidden = true;
    if (ui.problem.textContent !== '') ui.problem.textContent = '';
    ui.table.classList.remove('stale');
    return;
  }
  let message = text;
  if (state.snapshotMs !== 0) message += ' The list below is the one from ' + formatClock(new Date(state.snapshotMs)) + '.';
  // A live region speaks when its text changes: the same problem at every
  // poll is said once.
  if (ui.problem.textContent !== message) ui.problem.textContent = message;
  ui.problem.hidden = false;
  if (state.snapshotMs !== 0) ui.table.classList.add('stale');
}

// "Refresh now" stays in the Tab order while a call is in flight (a call
// lasts a second or more, so at "every 1 s" it nearly always is): it is
// marked unavailable, and a press then asks for nothing.
function onBusy(busy) {
  ui.busy.hidden = !busy;
  ui.table.setAttribute('aria-busy', busy ? 'true' : 'false');
  ui.now.setAttribute('aria-disabled', busy || poller.refused ? 'true' : 'false');
}

const token = takeToken();
const poller = new Poller(token.token, { answer: onAnswer, problem: onProblem, busy: onBusy });

// ---- pause ----

let pauseClock = 0;
function showPaused() {
  const paused = state.view.interval === 0 && !poller.refused;
  ui.pause.setAttribute('aria-pressed', paused ? 'true' : 'false');
  ui.pause.textContent = paused ? 'Resume' : 'Pause';
  if (!paused) {
    ui.paused.hidden = true;
    clearInterval(pauseClock);
    pauseClock = 0;
    return;
  }
  const age = state.snapshotMs === 0 ? '' : ' · ' + formatAge(Date.now() - state.snapshotMs);
  const text = 'paused' + age;
  if (ui.paused.textContent !== text) ui.paused.textContent = text;
  ui.paused.hidden = false;
  if (!pauseClock) pauseClock = setInterval(showPaused, 1000);
}

function setIntervalSeconds(seconds) {
  const was = state.view.interval;
  state.view.interval = seconds;
  if (seconds > 0) state.lastInterval = seconds;
  if (ui.interval.value !== String(seconds)) ui.interval.value = String(seconds);
  // A pause leaves a hole in the history: the charts show it as one.
  if (was === 0 && seconds > 0) kept.markGap();
  poller.setInterval(seconds);
  showPaused();
  saveView();
}

function togglePause() {
  setIntervalSeconds(state.view.interval === 0 ? state.lastInterval : 0);
}

// ---- sorting, filtering, grouping, selection ----

function sortBy(key) {
  const column = columnByKey(key);
  if (state.view.sort === key) state.view.direction = -state.view.direction;
  else {
    state.view.sort = key;
    state.view.direction = column.firstDirection;
  }
  changed();
}

function changed() {
  saveView();
  const words = fitColumns();
  announce(words);
  refreshView();
}

function select(key, open) {
  if (typeof key === 'string') {
    state.view.command = key.slice(1);
    state.view.task = null;
  } else {
    state.view.task = key;
    state.view.command = null;
  }
  if (!state.view.grouped && typeof key === 'string') state.view.command = null;
  table.select(key);
  table.draw();
  saveView();
  if (state.gone !== null && state.gone.pid !== key) {
    state.gone = null;
    refreshView();
  }
  if (open) detail.open();
  updateDetail();
}

// The detail panel follows the selected task or group, live or past.
function updateDetail() {
  const key = selectedKey();
  if (key === null || key === undefined) {
    detail.update(null, false);
    return;
  }
  for (const row of state.shown) {
    if (rowKey(row) === key) {
      detail.update(row, state.endedKeys.has(key));
      return;
    }
  }
  detail.update({ gone: true }, true);
}

function closeDetail() {
  table.focusSelected();
}

function moveBy(action) {
  const keys = state.shown.map(rowKey);
  const next = moveSelection(keys, selectedKey(), action, table.pageSize());
  if (next === null) return;
  select(next, false);
  table.reveal(table.indexOf(next));
  table.draw();
  table.focusSelected();
}

function toggleGroup(command) {
  if (state.expanded.has(command)) state.expanded.delete(command);
  else state.expanded.add(command);
  refreshView();
}

ui.filter.addEventListener('input', () => {
  state.view.filter = ui.filter.value;
  saveView();
  refreshView();
});
ui.filter.addEventListener('keydown', (e) => {
  if (e.key === 'Escape' && ui.filter.value !== '') {
    ui.filter.value = '';
    state.view.filter = '';
    saveView();
    refreshView();
    e.preventDefault();
  }
});
ui.interval.addEventListener('change', () => setIntervalSeconds(Number(ui.interval.value)));
ui.pause.addEventListener('click', togglePause);
ui.now.addEventListener('click', () => {
  if (ui.now.getAttribute('aria-disabled') !== 'true') poller.call();
});
ui.group.addEventListener('change', () => {
  state.view.grouped = ui.group.checked;
  // A sort key the other view lacks goes back to the module's order.
  if (state.view.sort !== null && !columnsFor(viewName()).some((c) => c.key === state.view.sort && c.sortable)) {
    state.view.sort = null;
    state.view.direction = 1;
  }
  changed();
});
ui.unsort.addEventListener('click', () => {
  state.view.sort = null;
  state.view.direction = 1;
  changed();
});

const rowOf = (target) => target.closest && target.closest('#rows tr.row');
const keyOfRow = (tr) => (tr.dataset.key.startsWith('g') ? tr.dataset.key : Number(tr.dataset.key));

el('rows').addEventListener('click', (e) => {
  const tr = rowOf(e.target);
  if (!tr) return;
  const key = keyOfRow(tr);
  if (typeof key === 'string' && (e.target.closest('td.k-command') || key === selectedKey())) toggleGroup(key.slice(1));
  select(key, false);
  tr.focus({ preventScroll: true });
});
el('rows').addEventListener('dblclick', (e) => {
  const tr = rowOf(e.target);
  if (tr) select(keyOfRow(tr), true);
});

const MOVE_KEYS = { ArrowUp: 'up', ArrowDown: 'down', PageUp: 'pageup', PageDown: 'pagedown', Home: 'home', End: 'end' };

ui.scroller.addEventListener('keydown', (e) => {
  const action = MOVE_KEYS[e.key];
  if (action) {
    moveBy(action);
    e.preventDefault();
  } else if (e.key === 'Enter') {
    const key = selectedKey();
    if (key === null) return;
    if (typeof key === 'string' && e.shiftKey) toggleGroup(key.slice(1));
    else select(key, true);
    e.preventDefault();
  } else if ((e.key === 'ArrowRight' || e.key === 'ArrowLeft') && typeof selectedKey() === 'string') {
    const command = selectedKey().slice(1);
    if ((e.key === 'ArrowRight') !== state.expanded.has(command)) toggleGroup(command);
    e.preventDefault();
  }
});

// The order holds while the pointer or the focus is in the list.
function setHolding(holding) {
  if (state.holding === holding) return;
  state.holding = holding;
  ui.held.hidden = !holding;
  if (!holding) refreshView();
}
ui.scroller.addEventListener('pointerenter', () => setHolding(true));
ui.scroller.addEventListener('pointerleave', () => setHolding(ui.scroller.contains(document.activeElement)));
ui.scroller.addEventListener('focusin', () => setHolding(true));
ui.scroller.addEventListener('focusout', (e) => {
  if (!ui.scroller.contains(e.relatedTarget) && !ui.scroller.matches(':hover')) setHolding(false);
});

const typing = (target) => target instanceof HTMLInputElement || target instanceof HTMLSelectElement ||
  target instanceof HTMLTextAreaElement;

document.addEventListener('keydown', (e) => {
  if (e.ctrlKey || e.altKey || e.metaKey || typing(e.target)) return;
  if (e.key === '/') {
    ui.filter.focus();
    ui.filter.select();
    e.preventDefault();
  } else if (e.key === 'p') {
    togglePause();
    e.preventDefault();
  } else if (e.key === 'Escape' && state.pastSeq >= 0) {
    goLive();
  } else if (MOVE_KEYS[e.key] && (e.target === document.body || e.target === document.documentElement) &&
             (e.key === 'ArrowUp' || e.key === 'ArrowDown')) {
    moveBy(MOVE_KEYS[e.key]);
    e.preventDefault();
  }
});

// ---- looking back ----

function lookBack(seq) {
  if (seq < 0 || seq === kept.newest) {
    goLive();
    return;
  }
  state.pastSeq = seq;
  const at = new Date(kept.timeAt(seq));
  ui.pastText.textContent = 'The past: the list as it was at ' + formatClock(at) + ' (' +
    formatAge(Date.now() - at.getTime()).replace(' old', ' ago') + ')';
  ui.past.hidden = false;
  document.body.classList.add('looking-back');
  machineChart.draw(kept, seq);
  refreshView();
}

function goLive() {
  state.pastSeq = -1;
  ui.past.hidden = true;
  document.body.classList.remove('looking-back');
  machineChart.draw(kept, -1);
  refreshView();
}
ui.live.addEventListener('click', goLive);

// ---- copy and download ----

async function copyRows() {
  const text = toTSV(state.shown, viewName());
  try {
    await navigator.clipboard.writeText(text);
    announce('Copied ' + formatCount(state.shown.length, 'row', 'rows') + '.');
  } catch (e) {
    announce('The browser refused the clipboard; use CSV instead.');
  }
}

function download(name, type, text) {
  const url = URL.createObjectURL(new Blob([text], { type }));
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  // The browser has taken the file once the click is handled.
  setTimeout(() => URL.revokeObjectURL(url), 0);
}

ui.copy.addEventListener('click', copyRows);
ui.csv.addEventListener('click', () => download('threads.csv', 'text/csv', toCSV(state.shown, viewName())));
ui.json.addEventListener('click', () => {
  if (state.body !== null) download('threads.json', 'application/json', state.body);
});

// ---- scrolling and resizing ----

let frame = 0;
const drawSoon = () => {
  if (frame) return;
  frame = requestAnimationFrame(() => {
    frame = 0;
    table.draw();
  });
};
window.addEventListener('scroll', drawSoon, { passive: true });
let resizeFrame = 0;
window.addEventListener('resize', () => {
  if (resizeFrame) return;
  resizeFrame = requestAnimationFrame(() => {
    resizeFrame = 0;
    fitColumns();
    table.draw();
    machineChart.draw(kept, state.pastSeq);
  });
});

// ---- start, and a fragment edited by hand ----

function showView() {
  ui.filter.value = state.view.filter;
  ui.interval.value = String(state.view.interval);
  ui.group.checked = state.view.grouped;
  fitColumns();
  showPaused();
}

window.addEventListener('hashchange', () => {
  state.view = decodeView(window.location.hash, INTERVALS);
  showView();
  setIntervalSeconds(state.view.interval);
  refreshView();
});

showView();
poller.intervalMs = state.view.interval * 1000;
if (token.problem !== null) {
  ui.summary.textContent = 'No list';
  onProblem(token.problem);
  onBusy(false);
} else {
  poller.call();
}
