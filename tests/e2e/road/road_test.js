// The road of a job, end to end, with the console driven in headless
// Chromium: the demo's array and three nodes (road_stand.js), jobs saved,
// executed, followed on the monitor and undone through the pages, and what
// they did read back from the simulated array, the hosts and the database
// server. Then the faults a job meets on the way. Each test leaves the
// array as it found it. `node road_test.js [NAME-PART]` runs some of them;
// ZOV_ROAD_TIME_SCALE changes the time scale (0.02).
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { patienceMs, eventually, logIn, cells, shot, runSuite } = require('../../browser/console_test.js');
const { RoadStand, readText } = require('./road_stand.js');

const timeScale = Number(process.env.ZOV_ROAD_TIME_SCALE || '0.02');
const timings = [];

// A job through the form: Save, then the confirmation. `refusal` expected
// instead of a saved job when given.
async function saveJob(page, stand, job) {
  await page.goto(stand.url + 'qf_new_job.htm?subsys1=create');
  await page.fill('#job_name', job.name);
  for (const unit of job.units) await page.check(`#units input[value="${unit}"]`);
  await page.check('#method_' + job.method);
  await page.selectOption('#sel_server_name', job.source || 'none');
  if (job.pre) await page.fill('#pre_file', job.pre);
  if (job.post) await page.fill('#post_file', job.post);
  await page.selectOption('#mount_on', job.mountOn || 'None');
  if (job.letters) await page.fill('#dl', job.letters);
  if (job.backup) await page.fill('#backup_launch', job.backup);
  if (job.backupWait) await page.check('#backup_return');
  await page.fill('#owner', 'Road Test');
  if (job.shot) await shot(page, job.shot);
  await Promise.all([page.waitForNavigation(), page.click('#save')]);
  const refusal = (await page.locator('#refusal').count()) ? await page.textContent('#refusal') : '';
  assert.equal(refusal, '', 'the Save was refused');
  await Promise.all([page.waitForNavigation(), page.click('#confirm-save')]);
  const name = 'stor1_' + job.name;
  assert.ok(fs.existsSync(stand.jobs(name + '.zov')), name + '.zov written');
  return name;
}

async function jobRows(page, stand) {
  await page.goto(stand.url + 'qf_san_view.htm?refresh=job');
  if (!(await page.locator('table.jobs').count())) return {};
  return Object.fromEntries((await cells(page, 'table.jobs')).map((row) => [row[0], row]));
}

// Execute from the job list, then follow the monitor page until the job
// ends. The states and percentages it showed on the way, and the wall time.
async function execute(page, stand, job, { limitMs = 2 * patienceMs, copyShot = '' } = {}) {
  await page.goto(stand.url + 'qf_san_view.htm');
  await Promise.all([page.waitForNavigation(), page.click(`table.jobs button[name="${job}"][value=Execute]`)]);
  assert.equal(await page.textContent('#job-name'), job);
  // The monitor keeps the last run's states until a new run starts: this
  // run has ended once the server logged its start and the page names no
  // running job.
  const runs = stand.server.count(`Executing job ${job} `);
  const started = Date.now();
  await Promise.all([page.waitForNavigation(), page.click('#confirm-execute')]);
  const seen = { states: [], percents: [], failure: '' };
  const end = started + limitMs;
  for (;;) {
    // The log is read before the page: a page that names no running job
    // then shows the run's end, never the moment before it began.
    const began = stand.server.count(`Executing job ${job} `) > runs;
    await page.goto(stand.url + 'qf_mon.htm');
    const ended = began && (await page.evaluate(() => monitor.job)) === '';
    const rows = (await page.locator('table.monitor').count()) ? await cells(page, 'table.monitor') : [];
    for (const [, , state, percent] of rows) {
      if (seen.states[seen.states.length - 1] !== state) seen.states.push(state);
      if (percent && !seen.percents.includes(percent)) {
        seen.percents.push(percent);
        if (copyShot && seen.percents.length === 2) await shot(page, copyShot);
      }
    }
    const states = rows.map((row) => row[2]);
    if (!ended) {
      assert.ok(Date.now() < end, `${job} still runs; the monitor showed ${JSON.stringify(seen)}`);
      await new Promise((r) => setTimeout(r, 100));
      continue;
    }
    if (states.includes('job complete')) break;
    const failed = states.find((s) => s.startsWith('job failure'));
    if (failed) {
      seen.failure = (await page.locator('#failure').count()) ? await page.textContent('#failure') : failed;
      break;
    }
    assert.fail(`${job} ended with neither "job complete" nor a failure: ${JSON.stringify(seen)}`);
  }
  seen.seconds = (Date.now() - started) / 1000;
  return seen;
}

// The wall time of a job, from Execute to the monitor's end, printed at the
// end: run at two time scales, the difference is what the whole-second
// waits (and the simulated copies) account for.
function timed(seen, what) {
  timings.push({ job: what, seconds: seen.seconds });
}

// The array's configuration with every copy finished.
function settled(stand) {
  stand.cli('sim settle');
  return stand.config();
}

async function undo(page, stand, job, before, { listShot = '' } = {}) {
  let rows = {};
  // The job list is rebuilt a moment after the monitor lets the run go.
  await eventually(async () => {
    rows = await jobRows(page, stand);
    return rows['undo_' + job];
  }, 'the undo job offered').catch((e) => { throw new Error(e.message + ': ' + Object.keys(rows)); });
  if (listShot) await shot(page, listShot);
  assert.ok(!rows[job], 'the job itself is not offered while its undo is');
  const seen = await execute(page, stand, 'undo_' + job);
  assert.equal(seen.failure, '', 'the undo job failed\n' + stand.server.log().slice(-3000));
  assert.equal(settled(stand), before, 'the undo job gives the array back as it was');
  await eventually(async () => {
    rows = await jobRows(page, stand);
    return rows[job] && !rows['undo_' + job];
  }, 'the job offered again').catch((e) => { throw new Error(e.message + ': ' + Object.keys(rows)); });
  return seen;
}

// The replicas of `job`: each source unit and its new unit, from the job file.
function replicas(stand, job) {
  const fields = stand.jobFields(job);
  const sources = fields.clone_unit_selected.trim().split(/\s+/);
  const made = (fields.mount_units || '').trim().split(/\s+/);
  assert.equal(made.length, sources.length, JSON.stringify(fields));
  return sources.map((source, i) => ({ source, replica: made[i] }));
}

// What the mount host holds (disks, volumes, names, letters), not what the
// array presents to it.
function hostDevices(stand) {
  const shown = stand.host('demo-mount');
  return shown.slice(Math.max(0, shown.indexOf('Disks:')));
}

// The mount host's side of a job that mounted `replica` under `letter` and
// backed it up: the letter reads the replica's data, the backup copied it,
// the mount slot file records the job's slot.
function checkMounted(stand, job, replica, letter) {
  const data = stand.data(replica);
  assert.equal(stand.sim('cat', 'demo-mount', letter), data, `${letter}: reads the replica ${replica}`);
  assert.equal(readText(path.join(stand.backupDir, letter + '.txt')), data, 'the backup copied ' + letter + ':');
  assert.match(stand.mountSlots(), new RegExp(` ${job} zovmnt \\d+ \\d+ ${letter.toLowerCase()} `), stand.mountSlots());
}

// The mount host after the undo: no letter, no disk, no slot of the job.
function checkUnmounted(stand, job, letter, { devices, slots }) {
  assert.equal(hostDevices(stand), devices, 'the mount host holds what it held before the job');
  assert.ok(!stand.mountSlots().includes(' ' + job + ' '), stand.mountSlots());
  // Its slot is free again; the host's volume count and free slots stay.
  assert.deepEqual(heldSlots(stand.mountSlots()), heldSlots(slots), 'zov.mnt holds no more than before the job');
  fs.rmSync(path.join(stand.backupDir, letter + '.txt'), { force: true });
}

// The slot lines of zov.mnt that hold something: boot disks, reservations, mounts.
function heldSlots(text) {
  return text.split('\n').filter((line) => line.split(' ').length === 8 && line.split(' ')[3] !== 'free');
}

function mountState(stand) { return { devices: hostDevices(stand), slots: stand.mountSlots() }; }

function freezes(stand, name) {
  return stand.journal().filter((e) => e.name === name).map((e) => e.event).filter((e) => e === 'freeze' || e === 'thaw');
}

const tests = [];
function test(name, body) { tests.push({ name, body }); }

test('a clone job of a mirrorset unit with quiex around the split runs, shows its copy, and is undone',
  async ({ page, stand }) => {
    await logIn(page, stand);
    await shot(page, 'road-storage-view');
    const before = settled(stand);
    const mounted = mountState(stand);
    const job = await saveJob(page, stand, {
      name: 'orders', units: ['D2'], method: 'clone', source: 'demo-app',
      pre: './quiex SUSPEND2000 sa - Orders', post: './quiex RESUME2000',
      mountOn: 'demo-mount', letters: 'E:', backup: './backup.sh E', backupWait: true, shot: 'road-new-job' });
    const script = readText(stand.jobs(job + '.zov'));
    assert.match(script, /^demo-app spawn \.\/quiex SUSPEND2000 sa - Orders$/m);
    assert.match(script, /^demo-app spawnwait \.\/quiex RESUME2000$/m);
    stand.cli('sim rate 1000');  // the copy takes some 100 polls of waitnormal
    const seen = await execute(page, stand, job, { copyShot: 'road-monitor-copying' });
    timed(seen, 'clone of D2 (mirrorset), quiex on demo-app');
    assert.equal(seen.failure, '', 'the job failed\n' + stand.server.log().slice(-3000));
    assert.ok(seen.percents.length >= 2, 'the monitor showed the copy going on: ' + JSON.stringify(seen));
    assert.ok(seen.states.includes('clone initiated'), JSON.stringify(seen.states));
    await page.goto(stand.url + 'qf_mon.htm');
    await shot(page, 'road-monitor-complete');
    stand.cli('sim rate 20000');

    // The database was frozen once around the split and thawed again.
    assert.deepEqual(freezes(stand, 'Orders'), ['freeze', 'thaw']);
    const [{ source, replica }] = replicas(stand, job);
    assert.equal(stand.data(replica), stand.data(source));
    assert.match(stand.data(replica), /orders database, december/);
    checkMounted(stand, job, replica, 'E');
    stand.cli(`sim write ${source} written after the split`);
    assert.match(stand.sim('cat', 'demo-mount', 'E'), /orders database, december/);

    await undo(page, stand, job, before.replace(/orders database, december/g, 'written after the split'),
      { listShot: 'road-job-list-undo' });
    checkUnmounted(stand, job, 'E', mounted);
    assert.deepEqual(freezes(stand, 'Orders'), ['freeze', 'thaw'], 'the undo does not touch the database');
    stand.cli(`sim write ${source} orders database, december`);
  });

test('a snapshot job of a stripeset unit runs and is undone', async ({ page, stand }) => {
  await logIn(page, stand);
  const before = settled(stand);
  const mounted = mountState(stand);
  const job = await saveJob(page, stand, { name: 'stock', units: ['D4'], method: 'snap',
    mountOn: 'demo-mount', letters: 'F:', backup: './backup.sh F', backupWait: true });
  const seen = await execute(page, stand, job);
  timed(seen, 'snapshot of D4 (stripeset)');
  assert.equal(seen.failure, '', 'the job failed\n' + stand.server.log().slice(-3000));
  const [{ source, replica }] = replicas(stand, job);
  assert.match(stand.cli('show ' + replica), /SNAPSHOT_OF_UNIT = D4/);
  assert.equal(stand.data(replica), stand.data(source));
  checkMounted(stand, job, replica, 'F');
  await undo(page, stand, job, before);
  checkUnmounted(stand, job, 'F', mounted);
});

test('a peer job runs its application steps without a replication command, and is undone',
  async ({ page, stand }) => {
    await logIn(page, stand);
    const before = settled(stand);
    const mounted = mountState(stand);
    const job = await saveJob(page, stand, {
      name: 'payroll', units: ['D1'], method: 'peer', source: 'demo-app',
      pre: './quiex SUSPEND2000 sa - Payroll', post: './quiex RESUME2000',
      mountOn: 'demo-mount', letters: 'G:', backup: './backup.sh G', backupWait: true });
    const script = readText(stand.jobs(job + '.zov'));
    assert.doesNotMatch(script, / cli (mirror|reduce|add snap|set \S+ (replace|members)=)/, script);
    // The peer copy is the array's own business: it stands ready as the
    // unit the job names for it (its next free unit number).
    const [{ source, replica }] = replicas(stand, job);
    for (const command of ['add mirror PEER1 DISK60100', 'init PEER1', `add unit ${replica} PEER1`,
      `sim write ${replica} ${stand.data(source).trim()}`]) stand.cli(command);
    const seen = await execute(page, stand, job);
    timed(seen, 'peer of D1, quiex on demo-app');
    assert.equal(seen.failure, '', 'the job failed\n' + stand.server.log().slice(-3000));
    assert.ok(seen.states.includes('p-p copy initiated') || seen.states.includes('job complete'), seen.states);
    assert.deepEqual(freezes(stand, 'Payroll'), ['freeze', 'thaw']);
    assert.equal(stand.data(replica), stand.data(source));
    checkMounted(stand, job, replica, 'G');
    // The undo dismounts the copy and takes the mount host's access away again.
    await undo(page, stand, job, settled(stand).replace(/(unit D\d+ uses=PEER1 access=)MOUNT1,/, '$1'));
    checkUnmounted(stand, job, 'G', mounted);
    for (const command of [`del ${replica}`, 'del PEER1']) stand.cli(command);
    assert.equal(settled(stand), before);
  });

test('the mount host killed during "mount": the job fails with a clear text, and its undo cleans up once the host is back',
  async ({ page, stand }) => {
    await logIn(page, stand);
    const before = settled(stand);
    const mounted = mountState(stand);
    // The mount host's bus rescans take a while here, so that its mount is
    // still going on when it is killed; the rescan it started then never
    // happens (with "zovfs.hold"), as it would not on a host that went down.
    const zovfs = stand.mount.bin('zovfs');
    fs.renameSync(zovfs, zovfs + '.real');
    fs.writeFileSync(zovfs, '#!/bin/sh\nsleep 2\n[ -e "$0.hold" ] || exec "$0.real" "$@"\n', { mode: 0o755 });
    const job = await saveJob(page, stand, { name: 'unmounted', units: ['D2'], method: 'clone',
      mountOn: 'demo-mount', letters: 'H:' });
    const running = execute(page, stand, job);
    await eventually(() => stand.mount.log().includes(`executing: demo-server demo-mount mount ${job} `), 'the mount');
    fs.writeFileSync(zovfs + '.hold', '');
    await stand.mount.kill();
    const seen = await running;
    assert.match(seen.states[seen.states.length - 1], /^job failure: \S/, JSON.stringify(seen));
    assert.ok(seen.failure, JSON.stringify(seen));
    fs.renameSync(zovfs + '.real', zovfs);
    fs.rmSync(zovfs + '.hold');
    await stand.startClient(stand.mount);
    await undo(page, stand, job, before);
    checkUnmounted(stand, job, 'H', mounted);
  });

test('the agent killed during waitnormal: the job fails with a clear text, and its undo gives the array back',
  async ({ page, stand }) => {
    await logIn(page, stand);
    const before = settled(stand);
    const job = await saveJob(page, stand, { name: 'lost', units: ['D2'], method: 'clone' });
    stand.cli('sim rate 0');  // the new member never finishes its copy
    const waits = stand.server.count('executing: script demo-server waitnormal');
    const running = execute(page, stand, job);
    await eventually(() => stand.server.count('executing: script demo-server waitnormal') > waits, 'waitnormal');
    await stand.killSan();
    const seen = await running;
    assert.match(seen.states[seen.states.length - 1], /^job failure: \S/, JSON.stringify(seen));
    assert.match(seen.failure, /agent/, 'the failure names the agent: ' + JSON.stringify(seen));
    await shot(page, 'road-monitor-failure');
    await stand.startSan();
    stand.cli('sim rate 20000');
    // The same server runs the undo: its agent session logs in again.
    await undo(page, stand, job, before);
  });

test('the server restarted between a job and its undo: the undo job is still offered and runs clean',
  async ({ page, stand }) => {
    await logIn(page, stand);
    const before = settled(stand);
    const job = await saveJob(page, stand, { name: 'restart', units: ['D5'], method: 'clone' });
    const seen = await execute(page, stand, job);
    assert.equal(seen.failure, '', 'the job failed\n' + stand.server.log().slice(-3000));
    await stand.server.stop();
    await stand.server.start();
    for (const node of [stand.app, stand.mount]) {
      await eventually(() => node.count('clientstart') >= 2 || node.log().includes('connected to Server'),
        node.name + ' back with the server');
    }
    await logIn(page, stand);
    await undo(page, stand, job, before);
  });

test('a full disk pool: the console refuses the job with the eligibility texts', async ({ page, stand }) => {
  await logIn(page, stand);
  const before = settled(stand);
  const job = await saveJob(page, stand, { name: 'pool', units: ['D2'], method: 'clone' });
  // Every free disk goes into one stripeset, so no unit finds a disk for a new member.
  stand.cli('add stripe POOL DISK50100 DISK50200 DISK50300 DISK60000 DISK60100');
  await page.goto(stand.url + 'qf_san_view.htm?refresh=stor');
  const units = Object.fromEntries((await cells(page, 'table.storage')).map((row) => [row[0], row]));
  for (const unit of ['D1', 'D2', 'D4', 'D5']) assert.equal(units[unit][6], 'no:resources unavailable', unit);
  await shot(page, 'road-full-pool');
  await page.goto(stand.url + 'qf_new_job.htm?subsys1=create');
  const offered = await page.$$eval('#units input', (boxes) => boxes.map((b) => b.value));
  assert.ok(!offered.includes('D2'), 'D2 is not offered: ' + offered);
  // A Save of D2 all the same (as a tool may post it) is refused with the unit's tags.
  const form = new URLSearchParams({ job_name: 'pool2', clone_units: 'D2', clone_snap_peer: 'clone',
    sel_server_name: 'none', mount_on: 'None', dl: 'Drive Letters OR Mount Points' }).toString();
  const posted = await page.request.post(stand.url + 'qf_save.htm',
    { data: form, headers: { 'Content-Type': 'application/x-www-form-urlencoded' } });
  assert.equal(posted.status(), 200);
  await page.goto(stand.url + 'qf_save.htm');
  assert.equal(await page.textContent('#refusal'), '- CANNOT CLONE ALL SELECTED UNITS(disks/size)');
  await shot(page, 'road-full-pool-refused');
  // The job saved before the pool filled up is found not valid.
  await page.goto(stand.url + 'qf_san_view.htm');
  await Promise.all([page.waitForNavigation(), page.click(`table.jobs button[name="${job}"][value=Validate]`)]);
  assert.equal((await jobRows(page, stand))[job][3], 'not valid');
  stand.cli('del POOL');
  await Promise.all([page.waitForNavigation(), page.click(`table.jobs button[name="${job}"][value=Validate]`)]);
  assert.equal((await jobRows(page, stand))[job][3], 'valid');
  await Promise.all([page.waitForNavigation(), page.click(`table.jobs button[name="${job}"][value=Delete]`)]);
  await Promise.all([page.waitForNavigation(), page.click('#confirm-delete')]);
  assert.ok(!fs.existsSync(stand.jobs(job + '.zov')));
  await page.goto(stand.url + 'qf_san_view.htm?refresh=stor');
  assert.equal(settled(stand), before);
});

function main() {
  const stand = new RoadStand({ timeScale });
  return runSuite(stand, tests, {
    shotPrefix: 'failure-road-',
    output: () => stand.server?.output(),
    report: () => {
      for (const t of timings) console.log(`time ${t.job}: ${t.seconds.toFixed(2)} s at ZOV_TIME_SCALE ${timeScale}`);
    },
  });
}

main();
