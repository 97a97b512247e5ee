// The demo's SAN and nodes, laid out in a temporary directory for the road
// suite: sansim on data/demo.scn, the simulated database server, and three
// zov nodes from their own installations, as scripts/demo.sh lays them out
// (demo-server: server and storage host; demo-app: application server, NT 4;
// demo-mount: mount host, Windows 2000), at a small ZOV_TIME_SCALE.
'use strict';

const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn, spawnSync } = require('node:child_process');
const { freePort, patienceMs, eventually, makeCertificate } = require('../../browser/console_test.js');

const buildDir = process.env.ZOV_BUILD_DIR;
const sourceDir = process.env.ZOV_SOURCE_DIR || path.resolve(__dirname, '../../..');

// Every process the stand starts, killed when this program ends however it
// ends (a CTest time-out sends SIGTERM), so that no node outlives the suite.
const children = new Set();
function owned(child) {
  children.add(child);
  child.once('exit', () => children.delete(child));
  return child;
}
const stands = new Set();  // temporary directories still to remove
process.on('exit', () => {
  for (const child of children) child.kill('SIGKILL');
  if (!process.env.ZOV_KEEP_TEST_DIR) for (const dir of stands) fs.rmSync(dir, { recursive: true, force: true });
});
for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) process.on(signal, () => process.exit(1));

function readText(file) { return fs.existsSync(file) ? fs.readFileSync(file, 'latin1') : ''; }

function exited(child, limitMs) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve(true);
  return Promise.race([new Promise((r) => child.once('exit', () => r(true))),
    new Promise((r) => setTimeout(() => r(false), limitMs))]);
}

// One zov node: its installation HOME, its runs, its logs.
class Node {
  constructor(stand, home, name, ini) {
    Object.assign(this, { stand, home, name, ini });
    this.process = null;
  }
  bin(file = '') { return path.join(this.home, 'bin', file); }
  // The current run's log (log/zovN.log with the highest N).
  logFile() {
    const dir = path.join(this.home, 'log');
    if (!fs.existsSync(dir)) return '';
    const runs = fs.readdirSync(dir).map((f) => /^zov(\d+)\.log$/.exec(f)).filter(Boolean).map((m) => Number(m[1]));
    return runs.length ? path.join(dir, `zov${Math.max(...runs)}.log`) : '';
  }
  log() { return this.logFile() ? readText(this.logFile()) : ''; }
  output() { return readText(path.join(this.stand.dir, this.name + '.out')); }
  count(text) { return this.log().split(text).length - 1; }

  async start() {
    const before = this.logFile();
    const out = fs.openSync(path.join(this.stand.dir, this.name + '.out'), 'w');
    this.process = owned(spawn(this.bin('zov'), ['verbose'], {
      env: Object.assign({}, this.stand.env, { ZOV_HOST_NAME: this.name }), stdio: ['ignore', out, out] }));
    fs.closeSync(out);
    await eventually(() => this.logFile() !== before && this.log().includes('Ready.'),
      `${this.name} to start\n${this.output().slice(-2000)}`, 30000);
  }
  running() { return this.process && this.process.exitCode === null && this.process.signalCode === null; }
  async stop() {
    if (!this.running()) return;
    this.process.kill('SIGINT');
    if (!(await exited(this.process, patienceMs))) this.process.kill('SIGKILL');
  }
  async kill() {
    if (!this.running()) return;
    this.process.kill('SIGKILL');
    await exited(this.process, 5000);
  }
}

class RoadStand {
  constructor({ timeScale }) {
    this.timeScale = timeScale;
    this.user = 'operator';
    this.password = 'tape-2026';  // what the browser tests' logIn types
  }

  async start() {
    this.dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zov-road-'));
    stands.add(this.dir);
    this.san = path.join(this.dir, 'san');
    this.db = path.join(this.dir, 'db');
    this.agentPort = await freePort();
    this.nodePort = await freePort();
    this.httpPort = await freePort();
    fs.writeFileSync(path.join(this.dir, 'services'), `kelpd ${this.agentPort}/tcp\nzov ${this.nodePort}/tcp\n`);
    fs.writeFileSync(path.join(this.dir, 'hosts'), '127.0.0.1 localhost demo-server demo-app demo-mount\n');
    fs.mkdirSync(path.join(this.dir, 'vd'));
    fs.mkdirSync(this.db);
    fs.writeFileSync(path.join(this.db, 'databases'), 'Orders\nPayroll\n');
    fs.writeFileSync(path.join(this.db, 'logins'), 'sa orders-2026\n', { mode: 0o600 });
    this.env = Object.assign({}, process.env, {
      ZOV_SERVICES_FILE: path.join(this.dir, 'services'), ZOV_HOSTS_FILE: path.join(this.dir, 'hosts'),
      ZOV_SAN_DIR: this.san, ZOV_NODE_PORT: String(this.nodePort), ZOV_HTTP_ADDRESS: '127.0.0.1',
      ZOV_HTTP_PORT: String(this.httpPort), ZOV_TIME_SCALE: String(this.timeScale), ZOV_LIMIT_FLOOR_MS: '2000',
      ZOV_QUIEX_SQL: 'sim:' + path.join(this.db, 'sql.sock'), ZOV_VD_DIR: path.join(this.dir, 'vd'),
    });

    // At the stand's small time scale the 300 s that a freeze may be held
    // would last 6 s, which a loaded machine's clone job can outrun.
    const ini = (extra) => `server demo-server\n${extra}freeze_limit 3000\nnoupdateservices\n`;
    // The console over HTTPS with a self-signed certificate, as the demo's.
    this.certificate = makeCertificate(this.dir);
    this.server = this.install('demo-server',
      ini(`stor1 demo-server DEMO1\nallowsupport clone_snap_peer\nzarn ${path.join(this.san, 'agent')}\n` +
        `console_cert ${this.certificate.cert}\nconsole_key ${this.certificate.key}\n`));
    this.app = this.install('demo-app', ini(''));
    this.mount = this.install('demo-mount', ini(''));
    // The site's node key, the same on every node (an installation ships none).
    const key = crypto.randomBytes(32).toString('hex') + '\n';
    for (const node of [this.server, this.app, this.mount]) fs.writeFileSync(node.bin('zov.key'), key, { mode: 0o600 });
    fs.writeFileSync(this.app.bin('quiex.pwd'), 'orders-2026\n', { mode: 0o600 });
    // The mount host's backup command: what drive LETTER holds, copied to backup/LETTER.txt.
    this.backupDir = path.join(this.dir, 'backup');
    fs.mkdirSync(this.backupDir);
    fs.writeFileSync(this.mount.bin('backup.sh'), '#!/bin/sh\nfor letter in "$@"; do letter=$(echo "\${letter%:}" | tr a-z A-Z)\n' +
      `  "${this.mount.bin('sansim')}" cat "${this.san}" demo-mount "$letter" > "${this.backupDir}/$letter.txt"\ndone\n`,
      { mode: 0o755 });

    await this.startSan();
    this.dbserver = owned(spawn(this.server.bin('dbserver'), ['serve', '--dir', this.db],
      { env: this.env, stdio: ['ignore', fs.openSync(path.join(this.dir, 'db.log'), 'w'), 'inherit'] }));
    await eventually(() => fs.existsSync(path.join(this.db, 'sql.sock')), 'the database server');
    const user = spawnSync(this.server.bin('zov'), ['user', this.user],
      { input: this.password + '\n', env: this.env, encoding: 'utf8' });
    assert.equal(user.status, 0, user.stderr);

    await this.server.start();
    for (const node of [this.app, this.mount]) await this.startClient(node);
    assert.match(this.server.log(), /console at https:\/\/127\.0\.0\.1:\d+\/zov\//);
    this.url = `https://127.0.0.1:${this.httpPort}/zov/`;
  }

  install(name, ini) {
    const home = path.join(this.dir, name);
    const installed = spawnSync('cmake', ['--install', buildDir, '--prefix', home], { encoding: 'utf8' });
    assert.equal(installed.status, 0, installed.stderr);
    fs.writeFileSync(path.join(home, 'bin', 'zov.ini'), ini);
    return new Node(this, home, name, ini);
  }

  // A client is in the game once the server greeted it.
  async startClient(node) {
    await node.start();
    await eventually(() => node.log().includes('clientstart'), node.name + ' greeted by the server', 30000);
  }

  // sansim on the demo's scenario (applied to a new SAN only).
  async startSan() {
    const logFile = path.join(this.dir, 'sansim.log');
    const started = readText(logFile).split('agent listening').length;
    this.sansim = owned(spawn(path.join(buildDir, 'sim', 'sansim'),
      ['serve', '--dir', this.san, '--scenario', path.join(sourceDir, 'data', 'demo.scn')],
      { env: this.env, stdio: ['ignore', fs.openSync(logFile, 'a'), 'inherit'] }));
    await eventually(() => readText(logFile).split('agent listening').length > started, 'sansim');
  }
  async killSan() {
    this.sansim.kill('SIGKILL');
    await exited(this.sansim, 5000);
  }

  // sansim's other commands on the SAN: cli, data, cat, show.
  sim(...args) {
    const run = spawnSync(path.join(buildDir, 'sim', 'sansim'), [args[0], this.san, ...args.slice(1)],
      { env: this.env, encoding: 'latin1' });
    assert.equal(run.status, 0, run.stderr);
    return run.stdout;
  }
  cli(command) { return this.sim('cli', command); }
  config() { return this.cli('sim config'); }
  data(name) { return this.sim('data', name); }
  host(name) { return this.sim('show', 'host', name); }

  jobs(file = '') { return this.server.bin(path.join('jobs', file)); }
  // A job file's fields (one "key value" a line).
  jobFields(job) {
    const fields = {};
    for (const line of readText(this.jobs(job + '.zoj')).split('\n')) {
      const m = /^(\S+)\s?(.*)$/.exec(line);
      if (m) fields[m[1]] = m[2];
    }
    return fields;
  }
  mountSlots() { return readText(this.mount.bin('zov.mnt')); }
  // The database server's journal: [{event, name}].
  journal() {
    return readText(path.join(this.db, 'journal')).split('\n').filter(Boolean).map((line) => {
      const [, event, ...name] = line.split(' ');
      return { event, name: name.join(' ') };
    });
  }

  async stop() {
    for (const node of [this.mount, this.app, this.server]) if (node) await node.stop();
    for (const child of [this.dbserver, this.sansim]) {
      if (child && child.exitCode === null && child.signalCode === null) {
        child.kill('SIGTERM');
        if (!(await exited(child, 5000))) child.kill('SIGKILL');
      }
    }
    if (process.env.ZOV_KEEP_TEST_DIR) console.log('kept ' + this.dir);
    else fs.rmSync(this.dir, { recursive: true, force: true });
    stands.delete(this.dir);
  }
}

module.exports = { RoadStand, readText };
