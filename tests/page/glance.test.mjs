import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { glanceLines, readGlance } from '../../platform/www/lib/glance.mjs';

const FACTS = {
  cpus: 2, hostname: 'nas', memTotalKiB: 4194304, uptimeSeconds: 9, cpuBusy: [253, 1000], memAvailableKiB: 3145728,
  memUsedKiB: 1048576, swapTotalKiB: 2048, swapUsedKiB: 512, loadAverage: [0.52, 12.5, 3],
};

describe('readGlance', () => {
  test('reads the members of an answer', () => {
    assert.deepEqual(readGlance(FACTS), {
      cores: [253, 1000], load: [0.52, 12.5, 3], memUsedKiB: 1048576, memAvailableKiB: 3145728, memTotalKiB: 4194304,
      swapUsedKiB: 512, swapTotalKiB: 2048,
    });
  });
  test('a share past the whole is the whole', () => assert.deepEqual(readGlance({ ...FACTS, cpuBusy: [1200] }).cores, [1000]));
  for (const [name, change] of [
    ['a server without the glance', { cpuBusy: undefined, loadAverage: undefined }],
    ['a core that is not a number', { cpuBusy: [1, 'x'] }],
    ['a negative size', { swapUsedKiB: -1 }],
    ['two load averages', { loadAverage: [1, 2] }],
    ['a missing size', { memAvailableKiB: undefined }],
  ]) {
    test(name + ' gives none', () => assert.equal(readGlance({ ...FACTS, ...change }), null));
  }
  test('no answer gives none', () => assert.equal(readGlance(null), null));
});

describe('glanceLines', () => {
  test('a line per core, then memory, swap and load, each saying its unit', () => {
    assert.deepEqual(glanceLines(readGlance(FACTS)), [
      { key: 'cpu0', label: 'CPU 0', share: 0.253, text: '25.3 %' },
      { key: 'cpu1', label: 'CPU 1', share: 1, text: '100.0 %' },
      { key: 'mem', label: 'Memory', share: 0.25, text: '1.0 GiB used, 3.0 GiB available of 4.0 GiB' },
      { key: 'swap', label: 'Swap', share: 0.25, text: '512 KiB used of 2.0 MiB' },
      { key: 'load', label: 'Load', share: null, text: '0.52 12.50 3.00 (1, 5, 15 min)' },
    ]);
  });
  test('a machine without swap says so, with an empty bar', () => {
    const swap = glanceLines(readGlance({ ...FACTS, swapTotalKiB: 0, swapUsedKiB: 0 })).find((l) => l.key === 'swap');
    assert.deepEqual(swap, { key: 'swap', label: 'Swap', share: 0, text: 'none' });
  });
});
