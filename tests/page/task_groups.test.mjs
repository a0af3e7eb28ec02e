// The tasks of tests/data/task_groups.json, which the server's metrics tests
// read too: the page keeps the module's order and groups by command as the
// metrics do (threads counted, CPU summed, memory the largest).
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { buildView, groupByCommand, readTasks } from '../../platform/www/lib/view.mjs';

const { cases } = JSON.parse(readFileSync(new URL('../data/task_groups.json', import.meta.url), 'utf8'));

// The answer's "process" array as the module sends it: in its order, each
// name as the JSON writer sends it.
function sent(c) {
  const byPid = new Map(
    c.tasks.map((task) => {
      const shown = { ...task };
      delete shown.raw;
      return [task.pid, shown];
    }),
  );
  return c.order.map((pid) => byPid.get(pid));
}

const figures = ({ command, threads, cpu, mem, mem_shared }) => ({ command, threads, cpu, mem, mem_shared });
const byCommand = (groups) => new Map(groups.map((g) => [g.command, figures(g)]));

test('the fixture holds cases', () => assert.ok(cases.length > 0));

for (const c of cases) {
  describe(c.name, () => {
    const tasks = readTasks({ process: sent(c) });

    test('the list unsorted is the module order', () => {
      assert.deepEqual(buildView(tasks).rows.map((t) => t.pid), c.order);
    });

    test('groups count threads, sum CPU and keep the largest memory', () => {
      assert.deepEqual(byCommand(groupByCommand(tasks)), byCommand(c.groups));
    });

    test('grouped and sorted by CPU, the busiest group comes first', () => {
      const rows = buildView(tasks, { grouped: true, key: 'cpu', direction: -1 }).rows;
      assert.deepEqual(rows.map((g) => g.cpu), c.groups.map((g) => g.cpu));
    });
  });
}
