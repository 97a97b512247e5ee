// What a script and a monitoring system read from the console beside its
// pages: the metrics at /zov/metrics (read with a Prometheus text-format
// parser) and the JSON API under /zov/api/v1/, before and after a job that
// an operator ran in the browser.
const assert = require('node:assert/strict');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const parse = require('parse-prometheus-text-format');
const { request, eventually, logIn, cells, shot, runSuite, Stand, startCloneJob } = require('./console_test.js');

function sanCli(stand, command) {
  const run = spawnSync(path.join(process.env.ZOV_BUILD_DIR, 'sim', 'sansim'), ['cli', path.join(stand.dir, 'san'), command],
    { env: stand.env, encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  return run.stdout;
}

const basic = 'Basic ' + Buffer.from('operator:tape-2026').toString('base64');

async function metrics(stand) {
  const answer = await request(stand, 'GET', '/zov/metrics', { headers: { authorization: basic } });
  assert.equal(answer.status, 200, answer.body);
  assert.match(answer.headers['content-type'], /^text\/plain; version=0\.0\.4/);
  const families = Object.fromEntries(parse(answer.body).map((f) => [f.name, f]));
  for (const family of Object.values(families)) {
    for (const sample of family.metrics) assert.ok(Number.isFinite(Number(sample.value)), family.name + ' ' + sample.value);
  }
  return families;
}

async function api(stand, call, { auth = basic, method = 'GET', json } = {}) {
  const headers = auth ? { authorization: auth } : {};
  const body = json === undefined ? '' : JSON.stringify(json);
  if (json !== undefined) Object.assign(headers, { 'content-type': 'application/json', 'content-length': Buffer.byteLength(body) });
  const answer = await request(stand, method, '/zov/api/v1/' + call, { headers, body });
  assert.match(answer.headers['content-type'] || '', /^application\/json/, call);
  return { status: answer.status, body: JSON.parse(answer.body) };
}

// The value of the sample of `name` whose labels include `labels`.
function value(families, name, labels = {}) {
  assert.ok(families[name], 'no ' + name);
  const sample = families[name].metrics.find((m) =>
    Object.entries(labels).every(([k, v]) => (m.labels || {})[k] === v));
  return sample === undefined ? undefined : Number(sample.value);
}

const tests = [{
  name: 'the metrics need a login and count the runs of a job run in the browser',
  body: async ({ page, stand }) => {
    const stranger = await request(stand, 'GET', '/zov/metrics');
    assert.equal(stranger.status, 401);
    assert.ok(!stranger.body.includes('zov_'), 'no metrics without a login');

    const before = await metrics(stand);
    assert.equal(before.zov_runs_total.type, 'COUNTER');
    assert.equal(before.zov_console_requests_total.type, 'COUNTER');
    assert.equal(before.zov_job_running.type, 'GAUGE');
    assert.equal(value(before, 'zov_agent_reachable'), 1);
    assert.equal(value(before, 'zov_nodes_online'), 0);
    assert.equal(value(before, 'zov_runs_total', { job: 'stor1_metered' }), undefined);
    assert.ok(value(before, 'zov_agent_last_answer_time_seconds') > Date.now() / 1000 - 600);

    await logIn(page, stand);
    await startCloneJob(page, stand, 'metered', 'D2');
    let after;
    await eventually(async () => {
      after = await metrics(stand);
      return value(after, 'zov_runs_total', { job: 'stor1_metered', result: 'complete' }) === 1;
    }, 'the job to be counted complete\n' + stand.log().slice(-2000));
    assert.equal(value(after, 'zov_last_run_success', { job: 'stor1_metered' }), 1);
    assert.ok(value(after, 'zov_last_run_duration_seconds', { job: 'stor1_metered' }) >= 0);
    const ended = value(after, 'zov_last_run_end_time_seconds', { job: 'stor1_metered' });
    assert.ok(Math.abs(ended - Date.now() / 1000) < 600, String(ended));
    assert.ok(value(after, 'zov_console_requests_total') > value(before, 'zov_console_requests_total'));
  },
}, {
  name: 'the JSON API gives the runs with their lines, the monitor and the nodes, and errors as JSON',
  body: async ({ stand }) => {
    const stranger = await api(stand, 'runs', { auth: null });
    assert.equal(stranger.status, 401);
    assert.match(stranger.body.error, /log in/);

    const { status, body } = await api(stand, 'runs?job=STOR1_METERED');  // names without regard to case
    assert.equal(status, 200);
    assert.equal(body.runs.length, 1, JSON.stringify(body));
    const run = body.runs[0];
    assert.equal(run.job, 'stor1_metered');
    assert.equal(run.undo, false);
    assert.equal(run.result, 'complete');
    assert.equal(run.started_by, 'console user operator');
    assert.equal(run.replicas.length, 1);
    assert.match(run.started_at, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/);

    const detail = await api(stand, 'runs/' + run.id);
    assert.equal(detail.status, 200);
    assert.ok(detail.body.run.lines.length > 3, JSON.stringify(detail.body));
    assert.ok(detail.body.run.lines.some((l) => / cli add unit /.test(l.line)), 'the controller lines are there');
    assert.ok(detail.body.run.lines.every((l) => Number.isInteger(l.number) && typeof l.answer === 'string'));

    // The run's end is recorded before the monitor has shown it a while.
    let monitor;
    await eventually(async () => {
      monitor = await api(stand, 'monitor');
      return monitor.body.running === false;
    }, 'the monitor to show the job ended');
    assert.equal(monitor.body.units.length, 1);
    assert.equal(monitor.body.units[0].unit, 'd2');
    const storage = (await api(stand, 'storage')).body;
    const units = Object.fromEntries(storage.units.map((u) => [u.name, u]));
    assert.deepEqual([units.D2.type, units.D2.size_gb, units.D2.description, units.D2.members],
      ['RAID-1', 0.05, 'm1', ['disk10100', 'disk20100']]);
    assert.deepEqual([units.D2.clone, units.D2.snapshot, units.D2.peer, units.D2.replicable],
      ['yes', 'yes', 'no:FW does not support peer-to-peer', true]);
    assert.equal(units.D3.clone, 'no:cannot clone raid-3/5');
    assert.deepEqual(units.D4.members, ['disk60000', 'disk60100']);
    assert.equal(units.D4.replicable, false);
    assert.ok(Array.isArray(units.D1.access) && units.D1.access.length > 0, JSON.stringify(units.D1));
    const nodes = await api(stand, 'nodes');
    assert.deepEqual(nodes.body, { server: 'srv', clients: [] });

    for (const [call, code] of [['runs?limit=0', 400], ['runs/999999', 404], ['runs/x1', 404], ['jobz', 404]]) {
      const refused = await api(stand, call);
      assert.equal(refused.status, code, call);
      assert.equal(typeof refused.body.error, 'string', call);
    }
    const other = await request(stand, 'GET', '/zov/api/v2/runs', { headers: { authorization: basic } });
    assert.equal(other.status, 404);
  },
}, {
  name: 'the JSON API lists the jobs, validates and runs one, and refuses what the caller may not do',
  body: async ({ stand }) => {
    const jobs = await api(stand, 'jobs');
    assert.equal(jobs.status, 200);
    const listed = jobs.body.jobs.map((j) => j.name);
    assert.ok(listed.includes('undo_stor1_metered'), JSON.stringify(jobs.body));
    const fields = await api(stand, 'jobs/stor1_metered');
    assert.equal(fields.status, 200, JSON.stringify(fields.body));
    assert.deepEqual([fields.body.job.method, fields.body.job.units], ['clone', ['D2']]);
    assert.equal((await api(stand, 'jobs/stor1_nothing')).status, 404);
    const valid = await api(stand, 'jobs/undo_stor1_metered/validate', { method: 'POST' });
    assert.equal(valid.status, 200, JSON.stringify(valid.body));
    assert.equal(typeof valid.body.valid, 'string');

    // A viewer may read but not act.
    const made = spawnSync(stand.program(), ['user', 'watcher', '--role', 'viewer'],
      { input: 'look-2026\n', env: stand.env, encoding: 'utf8' });
    assert.equal(made.status, 0, made.stderr);
    const viewer = 'Basic ' + Buffer.from('watcher:look-2026').toString('base64');
    assert.equal((await api(stand, 'runs', { auth: viewer })).status, 200);
    const forbidden = await api(stand, 'jobs/undo_stor1_metered/execute', { method: 'POST', auth: viewer });
    assert.equal(forbidden.status, 403, JSON.stringify(forbidden.body));
    assert.match(forbidden.body.error, /MAY NOT/);

    for (const [call, code] of [['jobs/stor1_nothing/execute', 404], ['jobs/undo_stor1_metered/fly', 404],
      ['abort', 409], ['runs', 405]]) {
      const refused = await api(stand, call, { method: 'POST' });
      assert.equal(refused.status, code, call + ' ' + JSON.stringify(refused.body));
    }

    // A job saved through the API passes the form's checks, and can be deleted again.
    const saved = await api(stand, 'jobs', { method: 'POST', json: { name: 'apisaved', units: ['d2'], method: 'clone' } });
    assert.equal(saved.status, 201, JSON.stringify(saved.body));
    assert.equal(saved.body.job, 'stor1_apisaved');
    assert.ok((await api(stand, 'jobs')).body.jobs.some((j) => j.name === 'stor1_apisaved'));
    assert.deepEqual((await api(stand, 'jobs/stor1_apisaved')).body.job.units, ['D2']);
    const raid = await api(stand, 'jobs', { method: 'POST', json: { name: 'apiraid', units: ['D3'], method: 'clone' } });
    assert.equal(raid.status, 422, JSON.stringify(raid.body));
    assert.match(raid.body.error, /CANNOT CLONE|RAID/i);
    assert.equal((await api(stand, 'jobs', { method: 'POST', json: { units: ['D2'] } })).status, 400);
    const viewerSave = await api(stand, 'jobs', { method: 'POST', auth: viewer, json: { name: 'apiview', units: ['D2'] } });
    assert.equal(viewerSave.status, 403, JSON.stringify(viewerSave.body));
    const gone = await api(stand, 'jobs/stor1_apisaved/delete', { method: 'POST' });
    assert.equal(gone.status, 200, JSON.stringify(gone.body));
    assert.ok(!(await api(stand, 'jobs')).body.jobs.some((j) => j.name === 'stor1_apisaved'));

    const started = await api(stand, 'jobs/undo_stor1_metered/execute', { method: 'POST' });
    assert.equal(started.status, 202, JSON.stringify(started.body));
    await eventually(async () => {
      const runs = (await api(stand, 'runs?job=undo_stor1_metered')).body.runs;
      return runs.length > 0 && runs[0].job === 'undo_stor1_metered' && runs[0].result === 'complete';
    }, 'the undo started through the API to end complete');
  },
}, {
  name: 'while a member copies, the monitor shows its percentage, its rate and the time left on a progress bar',
  body: async ({ page, stand }) => {
    sanCli(stand, 'sim rate 40');  // a copy of some 40 s here
    try {
      await logIn(page, stand);
      await startCloneJob(page, stand, 'progress', 'D1');
      let text = '';
      await eventually(async () => {
        await page.goto(stand.url + 'qf_mon.htm');
        text = (await page.locator('#progress-text').textContent().catch(() => '')) || '';
        return /% a minute, (about|less than)/.test(text);
      }, 'the copy\'s rate on the monitor');
      assert.match(text, /^ \d+% copied, \d+\.\d% a minute, (about \d+ (h \d+ )?min|less than a minute) left$/);
      const bar = await page.locator('#progress-bar').getAttribute('value');
      assert.equal(text.trim().startsWith(bar + '%'), true, bar + ' / ' + text);
      await shot(page, 'console-monitor-progress');
      const api = await request(stand, 'GET', '/zov/api/v1/monitor', { headers: { authorization: basic } });
      assert.match(JSON.parse(api.body).progress, /% copied/);
    } finally {
      sanCli(stand, 'sim rate 100000');
    }
    await eventually(async () => {
      const after = await metrics(stand);
      return value(after, 'zov_runs_total', { job: 'stor1_progress', result: 'complete' }) === 1;
    }, 'the job to end');
  },
}, {
  name: 'the history page lists the runs and shows each line of one with its answer',
  body: async ({ page, stand }) => {
    await logIn(page, stand);
    await page.click('#history-link');
    await page.waitForSelector('table.history');
    const runs = await cells(page, 'table.history');
    const row = runs.find((r) => r[1] === 'stor1_metered');
    assert.ok(row, JSON.stringify(runs));
    assert.equal(row[2], 'console user operator');
    assert.equal(row[5], 'complete');
    await shot(page, 'console-history');
    await Promise.all([page.waitForNavigation(), page.click(`table.history a[href="qf_history.htm?run=${row[0]}"]`)]);
    await page.waitForSelector('table.run-lines');
    const lines = await cells(page, 'table.run-lines');
    assert.ok(lines.some((l) => / cli add unit /.test(l[1]) && l[4] === 'done'), JSON.stringify(lines));
    await shot(page, 'console-history-run');
  },
}];

if (require.main === module) {
  const stand = new Stand();
  runSuite(stand, tests, { shotPrefix: 'api-failure-', output: () => stand.output() });
}
