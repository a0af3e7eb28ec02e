// The process list page: wires the polling loop, the kept history, the view
// logic and the drawing together, and answers the keyboard and the pointer.
// The view (sort, filter, interval, grouping, selection, expanded groups,
// the detail panel) lives in the address's fragment, each change a history
// entry of its own; the token never does.

import { columnsFor, DEFAULT_SORT, columnByKey } from './lib/columns.mjs';
import { stateName } from './lib/states.mjs';
import { visible, formatAge, formatClock, formatCount } from './lib/format.mjs';
import {
  readTasks, buildView, filterTasks, summarize, statesPresent, diffTasks, holdOrder, rowKey, isGroup, moveSelection,
} from './lib/view.mjs';
import { currentTasks, followGone, HeldEnded } from './lib/tasks.mjs';
import { History } from './lib/history.mjs';
import { encodeView, decodeView, INTERVALS } from './lib/urlstate.mjs';
import { toTSV, toCSV, toJSON } from './lib/export.mjs';
import { summaryText, pastText, spacingMs, machineText, LEFT_HISTORY } from './lib/status.mjs';
import { takeToken, useToken, fetchMachine, Poller } from './poll.mjs';
import { ListTable } from './table.mjs';
import { MachineChart } from './charts.mjs';
import { DetailPanel } from './detail.mjs';
import { GlanceView } from './glance.mjs';

const el = (id) => document.getElementById(id);
const ui = {
  filter: el('filter'), interval: el('interval'), pause: el('pause'), now: el('now'), group: el('group'),
  unsort: el('unsort'), copy: el('copy'), csv: el('csv'), json: el('json'), busy: el('busy'), facts: el('facts'),
  paused: el('paused'), problem: el('problem'), announce: el('announce'), summary: el('summary'), status: el('status'),
  note: el('note'), machine: el('machine-chart'), past: el('past'), pastText: el('past-text'), live: el('live'),
  scroller: el('scroller'), held: el('held'), table: el('list'), caption: el('caption'), legend: el('legend'),
  tokenForm: el('token-form'), token: el('token'), toolsToggle: el('tools-toggle'), bar: document.querySelector('.bar'),
};

const initial = decodeView(window.location.hash, INTERVALS);
const state = {
  view: initial,
  tasks: [], // the last answer's tasks, in the module's order
  liveKeys: null, // the row keys the last answer holds (its task ids, 'g' + its commands), once asked
  snapshotMs: 0, // Date.now() of the last answer
  added: new Set(), // PIDs new in the last answer
  endedTasks: [], // tasks of the answer before that the last one lacks
  endedKeys: new Set(), // row keys drawn struck out
  expanded: new Set(initial.expanded), // commands whose groups show their threads
  holding: false, // the pointer or the focus is in the list, not on its header
  shown: [], // the rows drawn, in order
  pastSeq: -1, // the answer looked back at, or -1: live
  lastInterval: 3, // the interval to resume with after a pause
  gone: null, // the selected task, once it has ended
  answers: 0, // answers drawn so far
  facts: null, // the machine's facts, once read
};
if (state.view.interval > 0) state.lastInterval = state.view.interval;

const cpus = () => (state.facts ? state.facts.cpus : 0);
// The kept answers a chart draws, oldest first: in the past, those up to
// the one looked at, so that no line runs on past the moment shown.
const shownUpTo = () => (state.pastSeq >= 0 ? state.pastSeq - kept.oldest + 1 : Infinity);
const pastAt = () => (state.pastSeq >= 0 ? kept.timeAt(state.pastSeq) : NaN);
const kept = new History();
const heldEnded = new HeldEnded();
const table = new ListTable(
  { table: ui.table, head: el('head'), cols: el('cols'), rows: el('rows') },
  {
    sparkFor: (row, out) => Math.min(shownUpTo(),
      isGroup(row) ? kept.fillGroupCpu(row.command, out) : kept.fillTaskCpu(row.pid, out)),
    cpus,
  },
);
const glance = new GlanceView(el('glance'));
const machineChart = new MachineChart(ui.machine, (seq) => lookBack(seq));
const detail = new DetailPanel(el('detail'), kept, { close: () => closeDetail(), cpus, upTo: shownUpTo, pastAt });

const viewName = () => (state.view.grouped ? 'groups' : 'tasks');
const selectedKey = () => (state.view.grouped ? (state.view.command === null ? null : 'g' + state.view.command)
  : state.view.task);

// ---- the view and the address ----

// 'push' makes a history entry, so that Back undoes the change; 'replace'
// rewrites the current one (a filter being typed is one entry, not one per key).
// The filter's typing run writes over its own entry only: the time of its
// last key, and none (-Infinity) once another change made an entry, so the
// first key after a load or after any other change starts an entry of its own.
let applying = false;
let lastFilterPush = -Infinity;
function saveView(how = 'push') {
  if (applying) return;
  state.view.expanded = [...state.expanded];
  state.view.detail = detail.isOpen();
  const address = window.location.pathname + window.location.search + encodeView(state.view);
  if (window.location.pathname + window.location.search + window.location.hash === address) return;
  if (how === 'push') {
    window.history.pushState(null, '', address);
    lastFilterPush = -Infinity;
  } else window.history.replaceState(null, '', address);
}

function fitColumns() {
  const width = ui.scroller.clientWidth || window.innerWidth;
  table.setColumns(ListTable.fitting(columnsFor(viewName()), width, table.emPx()), sortBy, state.view.grouped);
  const words = table.showSort(state.view.sort, state.view.direction, viewName(), DEFAULT_SORT);
  ui.caption.textContent = (state.view.grouped ? 'Commands and their threads. ' : 'Threads. ') + words + '.';
  return words;
}

// The tasks the table works from: the last answer's with those shown
// ended, or those of a past answer.
function tasksNow() {
  return currentTasks({
    past: state.pastSeq >= 0 ? kept.snapshot(state.pastSeq) || [] : null, tasks: state.tasks,
    grouped: state.view.grouped, ended: state.endedTasks, gone: state.gone,
  });
}

// Built only while the list is held, and once per answer.
function liveKeys() {
  if (state.liveKeys === null) {
    const live = new Set();
    for (let i = 0; i < state.tasks.length; ++i) {
      live.add(state.tasks[i].pid);
      live.add('g' + state.tasks[i].command);
    }
    state.liveKeys = live;
  }
  return state.liveKeys;
}

// Filters, sorts, groups and draws the list again. reason: 'answer' (a new
// answer), 'change' (the person changed the view: sort, filter, grouping,
// live or past) or 'keep' (anything else). While the list is held, no row
// moves but for a change. reveal: after a sort, a filter or a look back
// the selected row may be anywhere among thousands; it is scrolled into
// view before the rows are drawn (one draw, not two), and keeps the focus
// if it had it.
function refreshView(reason = 'keep', timing = null, reveal = false) {
  const start = timing && timing.start !== undefined ? timing.start : performance.now();
  ui.table.setAttribute('aria-busy', 'true');
  const past = state.pastSeq >= 0;
  const { tasks, extra } = tasksNow();
  // The module's own order is by CPU share; groups, which it does not
  // make, are put in that order too, as the header shows.
  const grouped = state.view.grouped && state.view.sort === null;
  const key = grouped ? DEFAULT_SORT.key : state.view.sort;
  const direction = grouped ? DEFAULT_SORT.direction : state.view.direction;
  const built = buildView(tasks, {
    filter: state.view.filter, key, direction, grouped: state.view.grouped, expanded: state.expanded,
  });
  let rows = built.rows;
  const ended = new Set();
  for (const t of extra) ended.add(t.pid);
  if (state.holding && !past && reason !== 'change' && state.shown.length > 0) {
    const goneKey = state.gone === null ? null : state.gone.pid;
    for (const t of extra) heldEnded.saw(t.pid, state.answers);
    const held = holdOrder(state.shown, rows, (k) => liveKeys().has(k), rowKey,
      (k) => k === goneKey || heldEnded.keeps(k, state.answers));
    rows = held.rows;
    for (const k of held.ended) ended.add(k);
  }
  state.shown = rows;
  state.endedKeys = ended;
  table.setRows(rows, { added: past ? new Set() : state.added, ended, expanded: state.expanded });
  table.select(selectedKey());
  const focused = reveal && ui.table.contains(document.activeElement) && !inHead(document.activeElement);
  const index = reveal ? table.indexOf(selectedKey()) : -1;
  if (index >= 0) table.reveal(index);
  table.draw();
  if (focused && index >= 0) table.focusSelected();
  // The counts are the answer's, never those of rows kept for display.
  const answer = past ? tasks : state.tasks;
  const shownOfAnswer = extra.length === 0 ? built.tasks : filterTasks(answer, state.view.filter);
  showSummary(answer, shownOfAnswer);
  updateDetail();
  ui.table.setAttribute('aria-busy', 'false');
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
    data.historyBytes = String(kept.byteLength());
  }
}

function showSummary(answer, shown) {
  if (state.snapshotMs === 0 && state.pastSeq < 0) return;
  const past = state.pastSeq >= 0;
  let commands = null;
  if (state.view.grouped) {
    const names = new Set();
    for (const t of shown) names.add(t.command);
    commands = names.size;
  }
  const text = summaryText(summarize(answer, shown), {
    filtered: state.view.filter.trim() !== '', commands, past,
    atMs: past ? kept.timeAt(state.pastSeq) : state.snapshotMs, spacingMs: spacingMs(kept),
  });
  if (ui.summary.textContent !== text) {
    ui.summary.textContent = text;
    // The whole line, for a window too short to show it all.
    ui.summary.title = text;
  }
  showLegend(answer);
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

// A word on what just happened by itself, shown for a while and announced.
let noteTimer = 0;
function showNote(text) {
  ui.note.textContent = text;
  ui.note.hidden = false;
  announce(text);
  clearTimeout(noteTimer);
  noteTimer = setTimeout(() => { ui.note.hidden = true; }, 15000);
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
  state.liveKeys = null;
  const followed = followGone(state.gone, state.view.task, diff.ended, tasks, state.view.grouped);
  state.gone = followed.gone;
  if (followed.ended) {
    announce('The selected task ' + visible(followed.gone.command) + ' (PID ' + followed.gone.pid + ') ended.');
  }
  state.tasks = tasks;
  state.answers += 1;
  // The list describes the second before its answer arrived.
  state.snapshotMs = Date.now();
  // The interval the call was asked at: an answer to a call made before a
  // pause still belongs to the line it was part of.
  kept.push(tasks, state.snapshotMs, poller.askedMs);
  if (state.pastSeq >= 0 && !kept.kept(state.pastSeq)) {
    goLive();
    showNote(LEFT_HISTORY);
  }
  machineChart.draw(kept, state.pastSeq);
  refreshView('answer', { parseMs, start: drawStart });
  // The machine at a glance is read with each answer, after it is drawn.
  loadFacts();
  return null;
}

function onProblem(text) {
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
  // Without a token that works, the page offers a field to paste one in.
  if (poller.refused) ui.tokenForm.hidden = false;
}

// "Refresh now" stays in the Tab order while a call is in flight (a call
// lasts a second or more, so at "every 1 s" it nearly always is): it is
// marked unavailable, and a press then asks for nothing.
// The list is busy only while an answer is drawn (refreshView), not while
// one is asked for: at "every 1 s" a call is nearly always in flight, and a
// busy list is one a screen reader may not read.
function onBusy(busy) {
  ui.busy.hidden = !busy;
  ui.now.setAttribute('aria-disabled', busy || poller.refused ? 'true' : 'false');
}

const token = takeToken();
const poller = new Poller(token.token, { answer: onAnswer, problem: onProblem, busy: onBusy });

// ---- the machine ----

// One reading at a time: an answer that arrives while one is on its way
// waits for the next.
let factsLoading = false;
function loadFacts() {
  if (!poller.token || factsLoading) return;
  factsLoading = true;
  fetchMachine(poller.token).then((facts) => {
    factsLoading = false;
    if (facts !== null) useFacts(facts);
  });
}

function useFacts(facts) {
  const changed = state.facts === null || state.facts.cpus !== facts.cpus;
  state.facts = facts;
  showFacts();
  glance.draw(facts.glance || null);
  if (changed) {
    table.invalidate();
    table.draw();
    updateDetail();
  }
}

function showFacts() {
  if (state.facts === null) return;
  const text = machineText(state.facts, Date.now());
  if (ui.facts.textContent !== text) ui.facts.textContent = text;
}


// ---- pause ----

function showPaused() {
  const paused = state.view.interval === 0 && !poller.refused;
  ui.pause.setAttribute('aria-pressed', paused ? 'true' : 'false');
  ui.pause.textContent = paused ? 'Resume' : 'Pause';
  document.body.classList.toggle('paused', paused);
  if (!paused) {
    ui.paused.hidden = true;
    return;
  }
  const age = state.snapshotMs === 0 ? '' : ' · ' + formatAge(Date.now() - state.snapshotMs);
  const text = 'paused' + age;
  if (ui.paused.textContent !== text) ui.paused.textContent = text;
  ui.paused.hidden = false;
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
  if (was !== seconds && !applying) {
    announce(seconds === 0 ? 'Paused: the list stays as it is.' : 'Refreshing every ' + seconds + ' s.');
  }
  saveView();
}

function togglePause() {
  setIntervalSeconds(state.view.interval === 0 ? state.lastInterval : 0);
}

// Every second: the ages and the uptime shown stay current.
function tick() {
  showPaused();
  showFacts();
  if (state.pastSeq >= 0) showPast();
}
setInterval(tick, 1000);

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
  refreshView('change', null, true);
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
  if (state.gone !== null && state.gone.pid !== key) {
    state.gone = null;
    refreshView('keep');
  }
  if (open) openDetail();
  // Opening the panel is a history entry (Back closes it); a selection alone is not.
  saveView(open ? 'push' : 'replace');
  updateDetail();
}

// The detail panel follows the selected task or group, live or past.
function updateDetail() {
  if (state.snapshotMs === 0 && state.pastSeq < 0) return;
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

// Beside the list, the columns are fitted again, which draws the rows
// anew: the focus, if it was on the list, goes back to the selected row.
// Over the list (a narrow window) the panel takes the focus itself.
function openDetail() {
  const focused = ui.table.contains(document.activeElement) || document.activeElement === document.body;
  detail.open(false);
  fitColumns();
  table.draw();
  if (focused && !detail.overlays() && table.indexOf(selectedKey()) >= 0) {
    table.reveal(table.indexOf(selectedKey()));
    table.draw();
    table.focusSelected();
  }
}

function closeDetail() {
  if (!detail.isOpen()) return;
  detail.close();
  fitColumns();
  table.draw();
  saveView();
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
  saveView();
  refreshView('keep');
}

ui.filter.addEventListener('input', () => {
  state.view.filter = ui.filter.value;
  // A pause in typing starts a new history entry.
  const now = performance.now();
  saveView(now - lastFilterPush > 1500 ? 'push' : 'replace');
  lastFilterPush = now;
  refreshView('change', null, true);
});
ui.filter.addEventListener('keydown', (e) => {
  if (e.key === 'Escape' && ui.filter.value !== '') {
    ui.filter.value = '';
    state.view.filter = '';
    saveView();
    refreshView('change');
    e.preventDefault();
  }
});
// The controls folded behind one button on a phone.
function showTools(open) {
  ui.bar.classList.toggle('open', open);
  ui.toolsToggle.setAttribute('aria-expanded', open ? 'true' : 'false');
}
ui.toolsToggle.addEventListener('click', () => showTools(!ui.bar.classList.contains('open')));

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
  if (inHead(e.target)) {
    // From a header, Arrow Down goes to the selected row (the first when none is).
    if (e.key === 'ArrowDown' && state.shown.length > 0) {
      if (table.indexOf(selectedKey()) < 0) select(rowKey(state.shown[0]), false);
      table.reveal(table.indexOf(selectedKey()));
      table.draw();
      table.focusSelected();
      e.preventDefault();
    }
    return;
  }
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
  } else if (e.key === 'Escape' && detail.isOpen()) {
    closeDetail();
    e.preventDefault();
    e.stopPropagation();
  } else if ((e.key === 'ArrowRight' || e.key === 'ArrowLeft') && typeof selectedKey() === 'string') {
    const command = selectedKey().slice(1);
    if ((e.key === 'ArrowRight') !== state.expanded.has(command)) toggleGroup(command);
    e.preventDefault();
  }
});

// The order holds while the pointer or the focus is in the list, but not
// on its header: a click there asks for an order, which must then show.
function inHead(target) {
  return target instanceof Element && target.closest('thead') !== null;
}
let pointerIn = false;
let focusIn = false;
function setHolding() {
  const holding = pointerIn || focusIn;
  if (state.holding === holding) return;
  state.holding = holding;
  ui.held.hidden = !holding;
  if (!holding) {
    heldEnded.clear();
    refreshView('change');
  }
}
ui.scroller.addEventListener('pointerover', (e) => {
  pointerIn = !inHead(e.target);
  setHolding();
});
ui.scroller.addEventListener('pointerleave', () => {
  pointerIn = false;
  setHolding();
});
ui.scroller.addEventListener('focusin', (e) => {
  focusIn = !inHead(e.target);
  setHolding();
});
ui.scroller.addEventListener('focusout', (e) => {
  if (!ui.scroller.contains(e.relatedTarget)) {
    focusIn = false;
    setHolding();
  }
});

const typing = (target) => target instanceof HTMLInputElement || target instanceof HTMLSelectElement ||
  target instanceof HTMLTextAreaElement;

document.addEventListener('keydown', (e) => {
  if (e.ctrlKey || e.altKey || e.metaKey || typing(e.target)) return;
  if (e.key === '/') {
    showTools(true);
    ui.filter.focus();
    ui.filter.select();
    e.preventDefault();
  } else if (e.key === 'p') {
    togglePause();
    e.preventDefault();
  } else if (e.key === 'Escape' && detail.isOpen()) {
    closeDetail();
  } else if (e.key === 'Escape' && state.pastSeq >= 0) {
    goLive();
  } else if (MOVE_KEYS[e.key] && (e.target === document.body || e.target === document.documentElement) &&
             (e.key === 'ArrowUp' || e.key === 'ArrowDown')) {
    moveBy(MOVE_KEYS[e.key]);
    e.preventDefault();
  }
});

// ---- looking back ----

function showPast() {
  const text = pastText(kept, state.pastSeq, Date.now());
  if (text === null) {
    goLive();
    showNote(LEFT_HISTORY);
    return;
  }
  if (ui.pastText.textContent !== text) ui.pastText.textContent = text;
}

function lookBack(seq) {
  if (seq < 0 || seq === kept.newest || !kept.kept(seq)) {
    goLive();
    return;
  }
  state.pastSeq = seq;
  showPast();
  ui.past.hidden = false;
  document.body.classList.add('looking-back');
  announce(ui.pastText.textContent);
  machineChart.draw(kept, seq);
  refreshView('change', null, true);
}

function goLive() {
  const was = state.pastSeq >= 0;
  state.pastSeq = -1;
  ui.past.hidden = true;
  document.body.classList.remove('looking-back');
  machineChart.draw(kept, -1);
  if (was) announce('Live again.');
  refreshView('change', null, was);
}
ui.live.addEventListener('click', goLive);

// ---- copy and download ----

async function copyRows() {
  const text = toTSV(state.shown, viewName(), state.endedKeys);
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

// What the JSON says about its rows: which answer, of which machine, seen how.
function about() {
  const past = state.pastSeq >= 0;
  const at = past ? kept.timeAt(state.pastSeq) : state.snapshotMs;
  return {
    hostname: state.facts ? state.facts.hostname : null,
    cpus: state.facts ? state.facts.cpus : null,
    answer: past ? 'past' : 'live',
    time: at > 0 ? new Date(at).toISOString() : null,
    filter: state.view.filter,
    sort: state.view.sort,
    direction: state.view.sort === null ? null : state.view.direction,
  };
}

ui.copy.addEventListener('click', copyRows);
ui.csv.addEventListener('click', () => download('threads.csv', 'text/csv;charset=utf-8',
  toCSV(state.shown, viewName(), state.endedKeys)));
ui.json.addEventListener('click', () => download('threads.json', 'application/json',
  toJSON(state.shown, viewName(), state.endedKeys, about())));

// ---- a token pasted by hand ----

ui.tokenForm.addEventListener('submit', (e) => {
  e.preventDefault();
  const given = useToken(ui.token.value);
  ui.token.value = '';
  if (given.problem !== null) {
    onProblem(given.problem);
    return;
  }
  ui.tokenForm.hidden = true;
  poller.setToken(given.token);
  onProblem(null);
  onBusy(false);
  poller.call();
  loadFacts();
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

// The list's header sticks under the status bar, whose height depends on
// the window's width and on what it says.
new ResizeObserver(() => {
  document.documentElement.style.setProperty('--status-height', ui.status.offsetHeight + 'px');
}).observe(ui.status);

// ---- start, and a fragment changed by Back, Forward or by hand ----

function showView() {
  ui.filter.value = state.view.filter;
  ui.interval.value = String(state.view.interval);
  ui.group.checked = state.view.grouped;
  fitColumns();
  showPaused();
}

function applyFragment() {
  const view = decodeView(window.location.hash, INTERVALS);
  if (encodeView(view) === encodeView(state.view)) return;
  applying = true;
  try {
    state.view = view;
    state.expanded = new Set(view.expanded);
    if (view.detail) openDetail();
    else if (detail.isOpen()) closeDetail();
    showView();
    setIntervalSeconds(view.interval);
    refreshView('change');
  } finally {
    applying = false;
  }
}
window.addEventListener('popstate', applyFragment);
window.addEventListener('hashchange', applyFragment);

showView();
if (state.view.detail) openDetail();
poller.intervalMs = state.view.interval * 1000;
if (token.problem !== null) {
  ui.summary.textContent = 'No list';
  onProblem(token.problem);
  ui.tokenForm.hidden = false;
  onBusy(false);
} else {
  poller.call();
  loadFacts();
}
