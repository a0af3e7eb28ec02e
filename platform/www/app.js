// The process list page: asks the host for KELP.Core.System.Process v1
// "list" over and over, one call at a time, and shows the answer.
//
// Everything a task carries is data: the DOM is built with createElement and
// textContent only, so a command name such as "<img src=x onerror=...>" shows
// as those characters and runs nothing.
//
// Only the rows in view (and a margin) exist as elements; the rest of the
// table is two spacer rows of the right height. A list of 10000 tasks thus
// costs a sort and a filter per refresh, not 10000 rows of layout.
'use strict';

(function () {
  const API = '/api?api=KELP.Core.System.Process&version=1&method=list';
  // A list call takes about a second on the host; a call with no answer in
  // this time is given up and shown as lost.
  const CALL_TIMEOUT_MS = 15000;
  const TOKEN_KEY = 'kelp-webd-token';
  // Rows drawn beyond each edge of the view, so that a short scroll shows
  // rows at once while the next frame draws the rest.
  const OVERSCAN = 8;

  // The letters of /proc/PID/stat's third field, as ps(1) and proc(5) name them.
  const STATES = [
    ['R', 'running or runnable'],
    ['S', 'sleeping, interruptible'],
    ['D', 'sleeping, uninterruptible (usually I/O)'],
    ['I', 'idle kernel thread'],
    ['T', 'stopped by a job control signal'],
    ['t', 'stopped by a debugger (tracing)'],
    ['Z', 'zombie: ended, not yet reaped by its parent'],
    ['X', 'dead'],
    ['P', 'parked (Linux 3.9 to 3.13)'],
    ['W', 'paging (before 2.6) or waking (2.6.33 to 3.13)'],
    ['K', 'wakekill (2.6.33 to 3.13)'],
    ['x', 'dead (2.6.33 to 3.13)'],
  ];
  const STATE_NAMES = new Map(STATES);

  const ERROR_NAMES = new Map([
    [100, 'the call failed'],
    [101, 'a parameter is missing'],
    [102, 'no such API'],
    [103, 'no such method'],
    [104, 'version not supported'],
    [105, 'a parameter is malformed'],
  ]);

  // The columns in the table's order: the member of a task, how a cell shows
  // it, and the first direction of a sort by it (the numbers largest first,
  // as a resource monitor puts the busiest on top; text and ids ascending).
  const COLUMNS = [
    { key: 'pid', text: (t) => String(t.pid), first: 1 },
    { key: 'status', text: (t) => t.status, title: (t) => STATE_NAMES.get(t.status) || 'unknown state', first: 1 },
    { key: 'command', text: (t) => visible(t.command), first: 1 },
    { key: 'cpu', text: (t) => (t.cpu / 10).toFixed(1), first: -1 },
    { key: 'mem', text: (t) => binary(t.mem), title: (t) => t.mem + ' KiB', first: -1 },
    { key: 'mem_shared', text: (t) => binary(t.mem_shared), title: (t) => t.mem_shared + ' KiB', first: -1 },
  ];

  const el = (id) => document.getElementById(id);
  const ui = {
    filter: el('filter'),
    interval: el('interval'),
    now: el('now'),
    unsort: el('unsort'),
    busy: el('busy'),
    summary: el('summary'),
    problem: el('problem'),
    scroller: el('scroller'),
    table: el('list'),
    rows: el('rows'),
    legend: el('legend'),
    timing: el('timing'),
  };

  const state = {
    token: takeToken(),
    tasks: [], // the last list, in the module's order
    view: [], // indices into tasks: filtered, then sorted
    snapshot: null, // Date of the last list
    sortKey: null, // null: the module's order
    sortDir: 1,
    filter: '',
    intervalMs: 3000,
    inFlight: false,
    timer: 0,
    lastDone: -Infinity, // performance.now() when the last call ended
    retryAfterMs: 0,
    rowHeight: 0, // measured from a drawn row
    pool: [], // row elements in view, reused across draws
    drawn: { first: -1, last: -1, generation: -1 },
    generation: 0, // bumped whenever the list, filter or sort changes
  };

  // Reads the token from the address and clears it from the address bar and
  // history, so that it is neither shown nor bookmarked nor sent on as a
  // referrer. It is kept in sessionStorage (this tab only, gone with it), so
  // that reloading the page keeps working without the printed address.
  function takeToken() {
    const params = new URLSearchParams(window.location.search);
    let token = params.get('token');
    if (token !== null) {
      params.delete('token');
      const rest = params.toString();
      history.replaceState(null, '', window.location.pathname + (rest ? '?' + rest : '') + window.location.hash);
      try {
        sessionStorage.setItem(TOKEN_KEY, token);
      } catch (e) {
        // Storage refused (private mode, quota): the token lives in memory only.
      }
      return token;
    }
    try {
      token = sessionStorage.getItem(TOKEN_KEY);
    } catch (e) {
      token = null;
    }
    return token;
  }

  // KiB in the largest binary unit that keeps the number at least 1.
  function binary(kib) {
    const size = Math.abs(kib);
    if (size < 1024) return kib + ' KiB';
    if (size < 1024 * 1024) return (kib / 1024).toFixed(1) + ' MiB';
    return (kib / (1024 * 1024)).toFixed(1) + ' GiB';
  }

  // Control characters as their visible pictures (a newline as U+240A), so
  // that a name stays on its one row and shows what it holds.
  function visible(text) {
    return /[\u0000-\u001f\u007f]/.test(text)
      ? text.replace(/[\u0000-\u001f\u007f]/g, (c) => String.fromCharCode(c === '\u007f' ? 0x2421 : 0x2400 + c.charCodeAt(0)))
      : text;
  }

  function clock(date) {
    const two = (n) => String(n).padStart(2, '0');
    return two(date.getHours()) + ':' + two(date.getMinutes()) + ':' + two(date.getSeconds());
  }

  // The answer's tasks as plain records of the six members, or null when the
  // answer is not a process list.
  function readTasks(data) {
    if (data === null || typeof data !== 'object' || !Array.isArray(data.process)) return null;
    const tasks = new Array(data.process.length);
    for (let i = 0; i < data.process.length; ++i) {
      const p = data.process[i];
      if (p === null || typeof p !== 'object') return null;
      tasks[i] = {
        pid: Number(p.pid),
        status: String(p.status),
        command: String(p.command),
        cpu: Number(p.cpu),
        mem: Number(p.mem),
        mem_shared: Number(p.mem_shared),
        lower: String(p.command).toLowerCase(),
      };
    }
    return tasks;
  }

  // ---- the view: filter, sort, draw ----

  function matches(task, text, lower, pid) {
    return task.pid === pid || task.lower.includes(lower) || task.command.includes(text);
  }

  function computeView() {
    const tasks = state.tasks;
    const text = state.filter.trim();
    let view;
    if (text === '') {
      view = new Array(tasks.length);
      for (let i = 0; i < tasks.length; ++i) view[i] = i;
    } else {
      const pid = /^\d+$/.test(text) ? Number(text) : NaN;
      const lower = text.toLowerCase();
      view = [];
      for (let i = 0; i < tasks.length; ++i) {
        if (matches(tasks[i], text, lower, pid)) view.push(i);
      }
    }
    if (state.sortKey !== null) {
      const key = state.sortKey;
      const dir = state.sortDir;
      const text = key === 'status' || key === 'command';
      view.sort((a, b) => {
        const x = tasks[a][key];
        const y = tasks[b][key];
        let order;
        if (text) order = x < y ? -1 : x > y ? 1 : 0;
        else order = x - y;
        // Ties keep the module's order, whichever the direction.
        return order !== 0 ? order * dir : a - b;
      });
    }
    state.view = view;
    state.generation += 1;
  }

  function makeRow() {
    const tr = document.createElement('tr');
    tr.className = 'row';
    for (const column of COLUMNS) {
      const td = document.createElement('td');
      td.className = 'k-' + column.key;
      tr.appendChild(td);
    }
    return tr;
  }

  function spacer() {
    const tr = document.createElement('tr');
    tr.className = 'spacer';
    tr.setAttribute('aria-hidden', 'true');
    const td = document.createElement('td');
    td.colSpan = COLUMNS.length;
    tr.appendChild(td);
    return tr;
  }

  const topSpacer = spacer();
  const bottomSpacer = spacer();

  function setCell(td, text, title) {
    if (td.textContent !== text) td.textContent = text;
    if (title !== undefined && td.title !== title) td.title = title;
  }

  // Draws the rows of the view that the scroll position shows. Cheap when
  // nothing changed; called on every scroll frame.
  function draw() {
    const count = state.view.length;
    const rowHeight = state.rowHeight || 24;
    const head = ui.table.tHead.offsetHeight;
    const top = Math.max(0, ui.scroller.scrollTop - head);
    const visible = Math.ceil(ui.scroller.clientHeight / rowHeight) + 1;
    // A view that just shrank may still be scrolled past its end (the
    // browser pulls the scroll position back afterwards): its last rows then.
    const first = Math.max(0, Math.min(Math.floor(top / rowHeight) - OVERSCAN, count - visible - OVERSCAN));
    const last = Math.min(count, first + visible + 2 * OVERSCAN);
    const drawn = state.drawn;
    if (drawn.first === first && drawn.last === last && drawn.generation === state.generation) return;

    const wanted = last - first;
    while (state.pool.length < wanted) state.pool.push(makeRow());
    const body = ui.rows;
    if (body.firstChild !== topSpacer) {
      body.textContent = '';
      body.appendChild(topSpacer);
      body.appendChild(bottomSpacer);
    }
    // Rows past the view leave the table but stay in the pool.
    for (let i = wanted; i < state.pool.length && state.pool[i].parentNode; ++i) body.removeChild(state.pool[i]);
    for (let i = 0; i < wanted; ++i) {
      const tr = state.pool[i];
      const task = state.tasks[state.view[first + i]];
      const cells = tr.cells;
      for (let c = 0; c < COLUMNS.length; ++c) {
        const column = COLUMNS[c];
        setCell(cells[c], column.text(task), column.title ? column.title(task) : undefined);
      }
      // Screen readers learn the row's place in the whole view (the header is row 1).
      tr.setAttribute('aria-rowindex', String(first + i + 2));
      tr.classList.toggle('odd', (first + i) % 2 === 1);
      tr.classList.toggle('running', task.status === 'R');
      if (tr.parentNode !== body) body.insertBefore(tr, bottomSpacer);
    }
    ui.table.setAttribute('aria-rowcount', String(count + 1));
    topSpacer.firstChild.style.height = first * rowHeight + 'px';
    bottomSpacer.firstChild.style.height = (count - last) * rowHeight + 'px';
    topSpacer.hidden = first === 0;
    bottomSpacer.hidden = last === count;
    drawn.first = first;
    drawn.last = last;
    drawn.generation = state.generation;

    // Rows are as high as the style sheet and the font make them: measure
    // one, and draw again if the guess was off.
    if (wanted > 0) {
      const measured = state.pool[0].getBoundingClientRect().height;
      if (measured > 0 && Math.abs(measured - rowHeight) > 0.01) {
        state.rowHeight = measured;
        drawn.generation = -1;
        draw();
      }
    }
  }

  function showSummary() {
    const tasks = state.tasks;
    let running = 0;
    let cpu = 0;
    for (const t of tasks) {
      if (t.status === 'R') running += 1;
      cpu += t.cpu;
    }
    let text =
      tasks.length + (tasks.length === 1 ? ' task' : ' tasks') +
      ', ' + running + ' running' +
      ', CPU ' + (cpu / 10).toFixed(1) + ' %' +
      ' · snapshot ' + clock(state.snapshot);
    if (state.filter.trim() !== '') text += ' · ' + state.view.length + ' shown';
    ui.summary.textContent = text;
  }

  function showSort() {
    for (const th of ui.table.tHead.rows[0].cells) {
      const key = th.dataset.key;
      if (key === state.sortKey) th.setAttribute('aria-sort', state.sortDir > 0 ? 'ascending' : 'descending');
      else th.removeAttribute('aria-sort');
    }
    ui.unsort.disabled = state.sortKey === null;
  }

  // Filters, sorts and draws the list again, timing the work for the footer.
  function refreshView(parseMs) {
    const start = performance.now();
    computeView();
    draw();
    showSummary();
    // Reading a layout property makes the browser lay the new rows out now,
    // so that the time below includes it.
    void ui.table.offsetHeight;
    const renderMs = performance.now() - start;
    ui.timing.dataset.renderMs = renderMs.toFixed(2);
    ui.timing.dataset.rows = String(state.tasks.length);
    let text = 'drawn in ' + renderMs.toFixed(1) + ' ms';
    if (parseMs !== undefined) {
      ui.timing.dataset.parseMs = parseMs.toFixed(2);
      text += ', JSON read in ' + parseMs.toFixed(1) + ' ms';
    }
    ui.timing.textContent = text;
  }

  // ---- the calls ----

  function showProblem(text) {
    if (text === null) {
      ui.problem.hidden = true;
      ui.problem.textContent = '';
      ui.table.classList.remove('stale');
      return;
    }
    let message = text;
    if (state.snapshot !== null) message += ' The list below is the one from ' + clock(state.snapshot) + '.';
    ui.problem.textContent = message;
    ui.problem.hidden = false;
    if (state.snapshot !== null) ui.table.classList.add('stale');
  }

  function setBusy(busy) {
    state.inFlight = busy;
    ui.busy.hidden = !busy;
    ui.table.setAttribute('aria-busy', busy ? 'true' : 'false');
    ui.now.disabled = busy || !state.token;
  }

  // Starts the next call after the chosen interval from the end of the last
  // one, and never while one is in flight.
  function schedule() {
    clearTimeout(state.timer);
    state.timer = 0;
    if (state.inFlight || state.intervalMs === 0 || !state.token) return;
    const gap = Math.max(state.intervalMs, state.retryAfterMs);
    const wait = Math.max(0, state.lastDone + gap - performance.now());
    state.timer = setTimeout(call, wait);
  }

  async function call() {
    clearTimeout(state.timer);
    state.timer = 0;
    if (state.inFlight || !state.token) return;
    setBusy(true);
    state.retryAfterMs = 0;
    const controller = new AbortController();
    const timeout = setTimeout(() => controller.abort(), CALL_TIMEOUT_MS);
    try {
      const response = await fetch(API, {
        method: 'GET',
        headers: { Authorization: 'Bearer ' + state.token, Accept: 'application/json' },
        cache: 'no-store',
        credentials: 'omit',
        signal: controller.signal,
      });
      const body = await response.text();
      if (response.status === 401) {
        showProblem('The server refused the access token (HTTP 401). Open the address that kelp-webd printed when it started.');
      } else if (response.status === 503) {
        const seconds = Number(response.headers.get('Retry-After'));
        if (seconds > 0) state.retryAfterMs = seconds * 1000;
        showProblem('The server is busy (HTTP 503); trying again' + (seconds > 0 ? ' in ' + seconds + ' s.' : '.'));
      } else if (!response.ok) {
        showProblem('The server answered HTTP ' + response.status + ' ' + response.statusText + '.');
      } else {
        handleAnswer(body);
      }
    } catch (e) {
      if (e.name === 'AbortError') showProblem('No answer within ' + CALL_TIMEOUT_MS / 1000 + ' s.');
      else showProblem('Lost the connection to the server at ' + clock(new Date()) + '.');
    } finally {
      clearTimeout(timeout);
      state.lastDone = performance.now();
      setBusy(false);
      schedule();
    }
  }

  function handleAnswer(body) {
    const start = performance.now();
    let envelope;
    try {
      envelope = JSON.parse(body);
    } catch (e) {
      showProblem('The server sent an answer that is not JSON.');
      return;
    }
    if (envelope === null || typeof envelope !== 'object' || typeof envelope.success !== 'boolean') {
      showProblem('The server sent an answer that is not an envelope.');
      return;
    }
    if (!envelope.success) {
      const code = envelope.error && envelope.error.code;
      const name = ERROR_NAMES.get(code);
      showProblem('The server answered with error ' + code + (name ? ' (' + name + ').' : '.'));
      return;
    }
    const tasks = readTasks(envelope.data);
    if (tasks === null) {
      showProblem('The server sent a success without a process list.');
      return;
    }
    const parseMs = performance.now() - start;
    state.tasks = tasks;
    // The list describes the second before its answer arrived.
    state.snapshot = new Date();
    showProblem(null);
    refreshView(parseMs);
  }

  // ---- the controls ----

  function sortBy(key) {
    if (state.sortKey === key) {
      state.sortDir = -state.sortDir;
    } else {
      state.sortKey = key;
      state.sortDir = COLUMNS.find((c) => c.key === key).first;
    }
    showSort();
    refreshView();
  }

  for (const th of ui.table.tHead.rows[0].cells) {
    th.querySelector('button').addEventListener('click', () => sortBy(th.dataset.key));
  }

  ui.unsort.addEventListener('click', () => {
    state.sortKey = null;
    state.sortDir = 1;
    showSort();
    refreshView();
  });

  ui.filter.addEventListener('input', () => {
    state.filter = ui.filter.value;
    refreshView();
  });

  ui.interval.addEventListener('change', () => {
    state.intervalMs = Number(ui.interval.value) * 1000;
    schedule();
  });

  ui.now.addEventListener('click', call);

  let frame = 0;
  const drawSoon = () => {
    if (frame) return;
    frame = requestAnimationFrame(() => {
      frame = 0;
      draw();
    });
  };
  ui.scroller.addEventListener('scroll', drawSoon, { passive: true });
  window.addEventListener('resize', drawSoon);

  for (const [letter, meaning] of STATES) {
    const pair = document.createElement('div');
    const dt = document.createElement('dt');
    dt.textContent = letter;
    const dd = document.createElement('dd');
    dd.textContent = meaning;
    pair.appendChild(dt);
    pair.appendChild(dd);
    ui.legend.appendChild(pair);
  }

  // The form keeps its values across a reload; start from what it shows.
  state.filter = ui.filter.value;
  state.intervalMs = Number(ui.interval.value) * 1000;
  showSort();
  if (!state.token) {
    ui.summary.textContent = 'No list';
    showProblem('No access token. Open the address that kelp-webd printed when it started (it ends in ?token=...).');
    setBusy(false);
  } else {
    call();
  }
})();
