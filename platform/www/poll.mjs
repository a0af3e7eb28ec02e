// The polling loop: one list call at a time, each starting the chosen
// interval after the last one started (at once when that call took longer),
// none while the tab is hidden, paused, or after the server refused the
// token. It knows nothing of the drawing: it hands each answer's text, or a
// problem's words, to its caller. Beside it: the token's keeping, and the
// machine's facts.

import { readGlance } from './lib/glance.mjs';
import { nextCallDelay } from './lib/schedule.mjs';

const API = '/api?api=KELP.Core.System.Process&version=1&method=list';
const MACHINE = '/machine';
// A list call takes about a second on the host; a call with no answer in
// this time is given up and shown as lost.
const CALL_TIMEOUT_MS = 15000;
const TOKEN_KEY = 'kelp-webd-token';

const ERROR_NAMES = new Map([
  [100, 'the call failed'],
  [101, 'a parameter is missing'],
  [102, 'no such API'],
  [103, 'no such method'],
  [104, 'version not supported'],
  [105, 'a parameter is malformed'],
]);

// A token is sent in a header: printable ASCII without spaces is all that a
// header value and kelp-webd's printed address can carry.
const TOKEN_SHAPE = /^[\x21-\x7e]+$/;

const NEW_ADDRESS = 'Open the address that kelp-webd printed when it started (it ends in ?token=...); ' +
  'restarting kelp-webd prints a new one.';

// Reads the token from the address and clears it from the address bar and
// history, so that it is neither shown nor bookmarked nor sent on as a
// referrer. It is kept in sessionStorage (this tab only, gone with it), so
// that reloading the page keeps working without the printed address.
// Returns { token, problem }: problem is the words for a token that is
// missing or cannot be sent, else null.
export function takeToken() {
  const params = new URLSearchParams(window.location.search);
  let token = params.get('token');
  if (token !== null) {
    params.delete('token');
    const rest = params.toString();
    history.replaceState(history.state, '', window.location.pathname + (rest ? '?' + rest : '') + window.location.hash);
    if (!TOKEN_SHAPE.test(token)) {
      return { token: null, problem: 'The access token in the address is malformed (it holds spaces, control ' +
        'characters or non-ASCII letters), so it cannot be sent. ' + NEW_ADDRESS };
    }
    try {
      sessionStorage.setItem(TOKEN_KEY, token);
    } catch (e) {
      // Storage refused (private mode, quota): the token lives in memory only.
    }
    return { token, problem: null };
  }
  try {
    token = sessionStorage.getItem(TOKEN_KEY);
  } catch (e) {
    token = null;
  }
  if (token === null || !TOKEN_SHAPE.test(token)) {
    return { token: null, problem: 'No access token. ' + NEW_ADDRESS + ' Or paste the token below.' };
  }
  return { token, problem: null };
}

// A token pasted by hand: kept as one from the address is (this tab only),
// never put in the address. Returns { token, problem } as takeToken does.
export function useToken(text) {
  const token = String(text).trim();
  if (!TOKEN_SHAPE.test(token)) {
    return { token: null, problem: 'That token cannot be sent: it is empty or holds spaces, control characters or ' +
      'non-ASCII letters.' };
  }
  try {
    sessionStorage.setItem(TOKEN_KEY, token);
  } catch (e) {
    // Storage refused: the token lives in memory only.
  }
  return { token, problem: null };
}

// The machine's facts ({ cpus, hostname, memTotalKiB, uptimeSeconds } with
// atMs, when they were read, and glance, readGlance's or null), or null when
// they could not be had.
export async function fetchMachine(token) {
  try {
    const response = await fetch(MACHINE, {
      headers: { Authorization: 'Bearer ' + token, Accept: 'application/json' },
      cache: 'no-store',
      credentials: 'omit',
    });
    if (!response.ok) return null;
    const facts = await response.json();
    const number = (v) => (Number.isFinite(v) && v >= 0 ? v : 0);
    if (facts === null || typeof facts !== 'object') return null;
    return {
      hostname: String(facts.hostname),
      cpus: number(facts.cpus),
      memTotalKiB: number(facts.memTotalKiB),
      uptimeSeconds: number(facts.uptimeSeconds),
      atMs: Date.now(),
      glance: readGlance(facts),
    };
  } catch (e) {
    return null;
  }
}

// Calls the list over and over. `handlers`: answer(data, body, parseMs) for
// a success's data, its text and the time its JSON took to read (returns
// null, or a problem's words for data that is no list),
// problem(words or null), busy(flag).
export class Poller {
  constructor(token, handlers) {
    this.token = token;
    this.handlers = handlers;
    this.intervalMs = 3000;
    this.paused = false;
    this.refused = !token; // no token, or the server refused it: no more calls
    this.inFlight = false;
    this.timer = 0;
    this.lastStart = -Infinity; // performance.now() when the last call started
    this.askedMs = 0; // the interval in force when the last call started (0: paused, by hand)
    this.lastDone = -Infinity; // performance.now() when the last call ended
    this.retryAfterMs = 0;
    document.addEventListener('visibilitychange', () => {
      // Shown again: catch up at once if an answer is due or overdue.
      if (document.visibilityState === 'visible') this.schedule();
      else this.cancel();
    });
  }

  // True while the loop would make calls on its own.
  running() {
    return !this.refused && !this.paused && this.intervalMs > 0;
  }

  setInterval(seconds) {
    this.intervalMs = seconds * 1000;
    this.schedule();
  }

  setPaused(paused) {
    this.paused = paused;
    this.schedule();
  }

  cancel() {
    clearTimeout(this.timer);
    this.timer = 0;
  }

  // A new token (pasted by hand) starts the calls again.
  setToken(token) {
    this.token = token;
    this.refused = !token;
  }

  // Sets the timer of the next call, if one is due (lib/schedule.mjs).
  schedule() {
    this.cancel();
    const loop = {
      inFlight: this.inFlight,
      running: this.running(),
      hidden: document.visibilityState === 'hidden',
      lastStartMs: this.lastStart,
      lastDoneMs: this.lastDone,
      intervalMs: this.intervalMs,
      retryAfterMs: this.retryAfterMs,
    };
    const wait = nextCallDelay(loop, performance.now());
    if (wait !== null) this.timer = setTimeout(() => this.call(), wait);
  }

  setBusy(busy) {
    this.inFlight = busy;
    this.handlers.busy(busy);
  }

  async call() {
    this.cancel();
    if (this.inFlight || this.refused) return;
    this.setBusy(true);
    this.retryAfterMs = 0;
    this.lastStart = performance.now();
    this.askedMs = this.running() ? this.intervalMs : 0;
    const controller = new AbortController();
    const timeout = setTimeout(() => controller.abort(), CALL_TIMEOUT_MS);
    try {
      const response = await fetch(API, {
        method: 'GET',
        headers: { Authorization: 'Bearer ' + this.token, Accept: 'application/json' },
        cache: 'no-store',
        credentials: 'omit',
        signal: controller.signal,
      });
      const body = await response.text();
      if (response.status === 401) {
        this.refused = true;
        this.handlers.problem('The server refused the access token (HTTP 401); the page stopped asking. ' + NEW_ADDRESS);
      } else if (response.status === 503) {
        const seconds = Number(response.headers.get('Retry-After'));
        if (seconds > 0) this.retryAfterMs = seconds * 1000;
        this.handlers.problem('The server is busy (HTTP 503); trying again' + (seconds > 0 ? ' in ' + seconds + ' s.' : '.'));
      } else if (!response.ok) {
        this.handlers.problem('The server answered HTTP ' + response.status + ' ' + response.statusText + '.');
      } else {
        this.handlers.problem(readEnvelope(body, this.handlers.answer));
      }
    } catch (e) {
      if (e.name === 'AbortError') this.handlers.problem('No answer within ' + CALL_TIMEOUT_MS / 1000 + ' s.');
      else this.handlers.problem('Lost the connection to the server.');
    } finally {
      clearTimeout(timeout);
      this.lastDone = performance.now();
      this.setBusy(false);
      this.schedule();
    }
  }
}

// Checks the envelope and hands a success's data to `answer`; returns null
// or a problem's words.
function readEnvelope(body, answer) {
  const start = performance.now();
  let envelope;
  try {
    envelope = JSON.parse(body);
  } catch (e) {
    return 'The server sent an answer that is not JSON.';
  }
  if (envelope === null || typeof envelope !== 'object' || typeof envelope.success !== 'boolean') {
    return 'The server sent an answer that is not an envelope.';
  }
  if (!envelope.success) {
    const code = envelope.error && envelope.error.code;
    const name = ERROR_NAMES.get(code);
    return 'The server answered with error ' + code + (name ? ' (' + name + ').' : '.');
  }
  return answer(envelope.data, body, performance.now() - start);
}
