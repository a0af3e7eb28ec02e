// When the polling loop makes its next list call: the interval after the
// last call started, so that answers come every interval however long a call
// takes (at once when the call took longer), never while one is in flight,
// paused or hidden; a server that asked for a pause (503 with Retry-After)
// gets it from the end of the call it refused.
//
// Exports:
//   nextCallDelay(loop, nowMs)  the milliseconds from nowMs until the next call starts, or null for
//                               none; loop: { inFlight, running, hidden, lastStartMs, lastDoneMs,
//                               intervalMs, retryAfterMs } (times on the clock of nowMs)

export function nextCallDelay(loop, nowMs) {
  if (loop.inFlight || !loop.running || loop.hidden) return null;
  const from = loop.retryAfterMs > 0 ? loop.lastDoneMs + loop.retryAfterMs : loop.lastStartMs + loop.intervalMs;
  return Math.max(0, from - nowMs);
}
