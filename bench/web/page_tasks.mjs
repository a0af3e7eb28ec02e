// A made-up list of tasks shaped like a busy storage appliance's, for the
// page's benchmark scripts: a few programs with many threads, many kernel
// threads with names of their own. Deterministic: the same seed gives the
// same lists.
//
// Exports:
//   makeTasks(count, seed)      an answer's tasks as readTasks makes them
//   nextAnswer(tasks, answer, churn)  the following answer: new CPU and RSS values,
//                               `churn` of the tasks replaced by new ids

const PROGRAMS = ['smbd', 'nfsd', 'java', 'postgres', 'Web Content', 'mysqld', 'node', 'rsync', 'zfs_iothread'];

function random(seed) {
  let s = seed >>> 0 || 1;
  return () => {
    s ^= s << 13;
    s ^= s >>> 17;
    s ^= s << 5;
    return (s >>> 0) / 4294967296;
  };
}

function makeTask(pid, rnd) {
  const program = rnd() < 0.6;
  const command = program
    ? PROGRAMS[Math.floor(rnd() * PROGRAMS.length)]
    : 'kworker/' + Math.floor(rnd() * 64) + ':' + Math.floor(rnd() * 8) + (rnd() < 0.3 ? 'H' : '');
  const r = rnd();
  return {
    pid,
    status: r < 0.05 ? 'R' : r < 0.08 ? 'D' : r < 0.3 ? 'I' : 'S',
    command,
    cpu: rnd() < 0.8 ? 0 : Math.floor(rnd() * 200),
    mem: program ? 100000 + Math.floor(rnd() * 4000000) : 0,
    mem_shared: program ? 5000 + Math.floor(rnd() * 50000) : 0,
    lower: command.toLowerCase(),
  };
}

export function makeTasks(count, seed = 1) {
  const rnd = random(seed);
  const tasks = new Array(count);
  for (let i = 0; i < count; ++i) tasks[i] = makeTask(1000 + i, rnd);
  // The module's order: CPU, then RSS, largest first.
  return tasks.sort((a, b) => b.cpu - a.cpu || b.mem - a.mem);
}

// A fresh array of fresh records, as every parsed answer is.
export function nextAnswer(tasks, answer, churn = 0) {
  const rnd = random(answer * 7919 + 17);
  let nextPid = 1000 + tasks.length * (answer + 1) * 4;
  return tasks.map((t) => {
    if (rnd() < churn) return makeTask(nextPid++, rnd);
    return { ...t, cpu: rnd() < 0.8 ? 0 : Math.floor(rnd() * 200), mem: t.mem + (rnd() < 0.1 ? 4 : 0) };
  });
}
