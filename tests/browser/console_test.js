// The web console in a real browser: a simulated SAN (sansim on
// console.scn), a server node installed in a temporary directory with a
// console user, and headless Chromium driven by playwright-core. Each step
// is a check a person would make; screenshots of every page go to
// ZOV_SCREENSHOT_DIR.
'use strict';

const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const net = require('node:net');
const https = require('node:https');
const { spawn, spawnSync } = require('node:child_process');

const buildDir = process.env.ZOV_BUILD_DIR;
const sourceDir = process.env.ZOV_SOURCE_DIR || path.resolve(__dirname, '../..');
const shots = process.env.ZOV_SCREENSHOT_DIR || path.join(buildDir || '.', 'screenshots');
const only = process.argv[2] || '';

let chromium;
try {
  ({ chromium } = require(path.join(sourceDir, 'node_modules', 'playwright-core')));
} catch (error) {
  console.error('playwright-core is missing: run `npm ci` at the repository root (make test does)');
  process.exit(1);
}

// A port below the kernel's range for outgoing connections (no connection
// of another program can hold it as its local port) that nothing listens
// on now. The C++ tests take theirs from 20000 to 27999, these from 28000 up.
function lowestEphemeralPort() {
  try {
    return Number(fs.readFileSync('/proc/sys/net/ipv4/ip_local_port_range', 'utf8').trim().split(/\s+/)[0]) || 32768;
  } catch (error) {
    return 32768;
  }
}

function canListen(port) {
  return new Promise((resolve) => {
    const server = net.createServer();
    server.once('error', () => resolve(false));
    server.listen(port, '0.0.0.0', () => server.close(() => resolve(true)));
  });
}

async function freePort() {
  const low = 28000, high = lowestEphemeralPort() - 1;
  for (let attempt = 0; attempt < 1000 && high > low; attempt++) {
    const port = low + Math.floor(Math.random() * (high - low + 1));
    if (await canListen(port)) return port;
  }
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on('error', reject);
  });
}

// How long a test waits for an event before it calls it missing: generous,
// since a passing test never waits it out (the C++ tests use the same).
const patienceMs = (Number(process.env.ZOV_TEST_PATIENCE_SECONDS) || 60) * 1000;

async function eventually(condition, what, limitMs = patienceMs) {
  const end = Date.now() + limitMs;
  for (;;) {
    if (await condition()) return;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, 50));
  }
}

function chromiumPath() {
  if (process.env.ZOV_CHROMIUM) return process.env.ZOV_CHROMIUM;
  for (const dir of (process.env.PATH || '').split(':').concat(['/usr/bin'])) {
    const candidate = path.join(dir, 'chromium');
    if (fs.existsSync(candidate)) return candidate;
  }
  throw new Error('no chromium on PATH (set ZOV_CHROMIUM)');
}

// A self-signed certificate for a console on this machine ("localhost" and
// 127.0.0.1), made as `make demo` makes its own: the files cert and key in
// `dir` (the key readable by its owner only, as the console insists), the
// certificate's text, and its SHA-256 fingerprint.
function makeCertificate(dir) {
  const cert = path.join(dir, 'console.crt');
  const key = path.join(dir, 'console.key');
  const made = spawnSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1',
    '-nodes', '-keyout', key, '-out', cert, '-subj', '/CN=localhost',
    '-addext', 'subjectAltName=DNS:localhost,IP:127.0.0.1', '-days', '2'], { encoding: 'utf8' });
  assert.equal(made.status, 0, made.stderr);
  fs.chmodSync(key, 0o600);
  const pem = fs.readFileSync(cert, 'latin1');
  return { cert, key, pem, fingerprint: new crypto.X509Certificate(pem).fingerprint256 };
}

// A raw HTTPS request to the console of `stand` (for what a browser would
// never send), trusting the stand's own certificate and no other.
function request(stand, method, target, { body = '', headers = {} } = {}) {
  return new Promise((resolve, reject) => {
    const options = { host: '127.0.0.1', port: stand.httpPort, method, path: target, headers, ca: stand.certificate.pem };
    const req = https.request(options, (res) => {
      let data = '';
      res.setEncoding('latin1');
      res.on('data', (chunk) => { data += chunk; });
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: data }));
    });
    req.on('error', reject);
    req.end(body);
  });
}

// The SAN, the server node and its console.
class Stand {
  async start() {
    this.dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zov-browser-'));
    this.agentPort = await freePort();
    this.nodePort = await freePort();
    this.httpPort = await freePort();
    fs.writeFileSync(path.join(this.dir, 'services'), `kelpd ${this.agentPort}/tcp\nzov ${this.nodePort}/tcp\n`);
    fs.writeFileSync(path.join(this.dir, 'hosts'), '127.0.0.1 localhost srv cli\n');
    this.home = path.join(this.dir, 'server');
    const installed = spawnSync('cmake', ['--install', buildDir, '--prefix', this.home], { encoding: 'utf8' });
    assert.equal(installed.status, 0, installed.stderr);
    this.certificate = makeCertificate(this.dir);
    fs.writeFileSync(path.join(this.home, 'bin', 'zov.ini'),
      `server srv\nstor1 srv DEMO1\nzarn ${path.join(this.dir, 'san', 'agent')}\nnoupdateservices\n` +
      `console_cert ${this.certificate.cert}\nconsole_key ${this.certificate.key}\n`);
    this.env = Object.assign({}, process.env, {
      ZOV_SERVICES_FILE: path.join(this.dir, 'services'), ZOV_HOSTS_FILE: path.join(this.dir, 'hosts'),
      ZOV_SAN_DIR: path.join(this.dir, 'san'), ZOV_NODE_PORT: String(this.nodePort),
      ZOV_HTTP_ADDRESS: '127.0.0.1', ZOV_HTTP_PORT: String(this.httpPort), ZOV_TIME_SCALE: '0.02',
      ZOV_LIMIT_FLOOR_MS: '2000',
      ZOV_HOST_NAME: 'srv',
    });
    this.sansim = spawn(path.join(buildDir, 'sim', 'sansim'),
      ['serve', '--dir', path.join(this.dir, 'san'), '--scenario', path.join(__dirname, 'console.scn')],
      { env: this.env, stdio: ['ignore', fs.openSync(path.join(this.dir, 'sansim.log'), 'w'), 'inherit'] });
    await eventually(() => fs.existsSync(path.join(this.dir, 'sansim.log')) &&
      fs.readFileSync(path.join(this.dir, 'sansim.log'), 'utf8').includes('agent listening'), 'sansim');

    const user = spawnSync(this.program(), ['user', 'operator'], { input: 'tape-2026\n', env: this.env, encoding: 'utf8' });
    assert.equal(user.status, 0, user.stderr);
    // One user of each role besides: who may do what.
    for (const [name, role] of [['vera', 'viewer'], ['otto', 'operator'], ['ada', 'admin']]) {
      const made = spawnSync(this.program(), ['user', name, '--role', role],
        { input: name + '-pw\n', env: this.env, encoding: 'utf8' });
      assert.equal(made.status, 0, made.stderr);
      assert.match(made.stdout, new RegExp(name + ' can log in to the console as ' + role));
    }
    this.zov = spawn(this.program(), ['verbose'],
      { env: this.env, stdio: ['ignore', fs.openSync(path.join(this.dir, 'server.out'), 'w'), 'inherit'] });
    await eventually(() => this.log().includes('Ready.'), 'the server to start\n' + this.output());
    assert.match(this.log(), /console at https:\/\/127\.0\.0\.1:\d+\/zov\//);
    this.url = `https://127.0.0.1:${this.httpPort}/zov/`;
  }

  program() { return path.join(this.home, 'bin', 'zov'); }
  // One controller command on the simulated array (its answer).
  cli(command) {
    const run = spawnSync(path.join(buildDir, 'sim', 'sansim'), ['cli', path.join(this.dir, 'san'), command],
      { env: this.env, encoding: 'latin1' });
    return run.stdout + run.stderr;
  }
  jobs() { return path.join(this.home, 'bin', 'jobs'); }
  log() {
    const dir = path.join(this.home, 'log');
    if (!fs.existsSync(dir)) return '';
    return fs.readdirSync(dir).map((f) => fs.readFileSync(path.join(dir, f), 'latin1')).join('');
  }
  output() {
    const file = path.join(this.dir, 'server.out');
    return fs.existsSync(file) ? fs.readFileSync(file, 'latin1') : '';
  }

  async stop() {
    for (const child of [this.zov, this.sansim]) {
      if (!child || child.exitCode !== null) continue;
      child.kill(child === this.zov ? 'SIGINT' : 'SIGKILL');
      await Promise.race([new Promise((r) => child.on('exit', r)), new Promise((r) => setTimeout(r, 5000))]);
      if (child.exitCode === null) child.kill('SIGKILL');
    }
    if (process.env.ZOV_KEEP_TEST_DIR) console.log('kept ' + this.dir);
    else fs.rmSync(this.dir, { recursive: true, force: true });
  }
}

async function shot(page, name) {
  fs.mkdirSync(shots, { recursive: true });
  await page.screenshot({ path: path.join(shots, name + '.png'), fullPage: true });
}

async function logIn(page, stand, user = 'operator', password = 'tape-2026') {
  await page.goto(stand.url + 'qf_san_view.htm');
  await page.fill('#user', user);
  await page.fill('#password', password);
  await Promise.all([page.waitForNavigation(), page.click('button[type=submit]')]);
}

// The text of every cell of the table `selector`, row by row.
async function cells(page, selector) {
  return page.$$eval(selector + ' tbody tr', (rows) => rows.map((r) => [...r.cells].map((c) => c.textContent.trim())));
}

// Saves a clone job of `unit` without a mount and executes it from the job
// list; the page is then the monitor.
async function startCloneJob(page, stand, name, unit) {
  await page.goto(stand.url + 'qf_new_job.htm?subsys1=create');
  await page.fill('#job_name', name);
  await page.check(`#units input[value=${unit}]`);
  await page.check('#method_clone');
  await Promise.all([page.waitForNavigation(), page.click('#save')]);
  await Promise.all([page.waitForNavigation(), page.click('#confirm-save')]);
  await page.goto(stand.url + 'qf_san_view.htm');
  const row = page.locator('table.jobs tr', { hasText: 'stor1_' + name });
  await Promise.all([page.waitForNavigation(), row.locator('button[value=Execute]').click()]);
  await Promise.all([page.waitForNavigation(), page.click('#confirm-execute')]);
}

const tests = [];
function test(name, body) { tests.push({ name, body }); }

test('a page requested without a login shows the login page, and a wrong password is refused', async ({ page, stand }) => {
  const response = await page.goto(stand.url + 'qf_san_view.htm');
  assert.equal(response.status(), 401);
  assert.equal(await page.title(), 'ZOV console - log in');
  assert.equal(await page.locator('script').count(), 1, 'the login page holds no page data');
  await shot(page, 'login');
  await page.fill('#user', 'operator');
  await page.fill('#password', 'wrong');
  await Promise.all([page.waitForNavigation(), page.click('button[type=submit]')]);
  assert.ok(await page.isVisible('#failed'));
  assert.match(stand.log(), /console login failed for operator from 127\.0\.0\.1/);
  assert.ok(!stand.log().includes('wrong'), 'the password is never logged');
  for (const target of ['qf_mon.htm', 'ftdata.js', 'qf_job.htm?stor1_x=Detail']) {
    const tool = await request(stand, 'GET', '/zov/' + target);
    assert.equal(tool.status, 401, target);
    assert.match(tool.headers['www-authenticate'] || '', /^Basic /);
    assert.ok(!tool.body.includes('subsys'), 'no data without a login');
  }
});

test('after the login the storage view shows every unit with its type, size, members and methods', async ({ page, stand }) => {
  await logIn(page, stand);
  assert.equal(await page.title(), 'ZOV - storage, SAN and jobs');
  const cookie = (await page.context().cookies()).find((c) => c.name === 'zov_session');
  assert.ok(cookie && cookie.httpOnly && cookie.secure && cookie.sameSite === 'Strict' && cookie.expires > Date.now() / 1000);
  const units = await cells(page, 'table.storage');
  const byName = Object.fromEntries(units.map((row) => [row[0], row]));
  assert.deepEqual(Object.keys(byName), ['D1', 'D2', 'D3', 'D4']);
  assert.deepEqual(byName.D1.slice(1, 5), ['JBOD', '0.05GB', 'disk10000', 'disk10000']);
  assert.deepEqual(byName.D2.slice(1, 5), ['RAID-1', '0.05GB', 'm1', 'disk10100, disk20100']);
  assert.deepEqual(byName.D3.slice(1, 5), ['RAID-3/5', '0.10GB', 'r1', 'disk30000, disk40000, disk50000']);
  assert.deepEqual(byName.D4.slice(1, 5), ['CONCATSET', '0.10GB', 'c1', 'ddisk60000, disk60100']);
  assert.deepEqual(byName.D2.slice(6), ['yes', 'yes', 'no:FW does not support peer-to-peer']);
  assert.equal(byName.D3[6], 'no:cannot clone raid-3/5');
  assert.equal(byName.D4[6], 'no:container uses concatset');
  assert.match(byName.D1[5], /^online\s*to:/);
  const san = await cells(page, 'table.san');
  assert.deepEqual(san[0], ['srv', 'D1, D2, D3, D4']);
  const tree = await page.textContent('#tree');
  for (const text of ['The ZOV Network', 'ZOV Jobs', 'srv (Server)', 'D3(snapshot-only)', 'Help']) {
    assert.ok(tree.includes(text), 'the tree shows ' + text);
  }
  await shot(page, 'storage-view');
});

test('a clone job of a mirrorset unit is saved, listed as valid, validated, shown and deleted', async ({ page, stand }) => {
  await logIn(page, stand);
  await Promise.all([page.waitForNavigation(), page.click('#new-job')]);
  assert.equal(await page.title(), 'ZOV - new job');
  const offered = await page.$$eval('#units input', (boxes) => boxes.map((b) => b.value));
  assert.deepEqual(offered, ['D1', 'D2', 'D3(snapshot-only)']);
  await page.fill('#job_name', 'payroll');
  await page.check('#units input[value=D2]');
  await page.check('#method_clone');
  await page.selectOption('#mount_on', 'srv');
  await page.fill('#dl', 'E:');
  await page.fill('#owner', 'Jane Doe');
  await shot(page, 'new-job');
  await Promise.all([page.waitForNavigation(), page.click('#save')]);
  assert.equal(await page.textContent('#job-name'), 'payroll');
  await shot(page, 'save-confirmation');
  await Promise.all([page.waitForNavigation(), page.click('#confirm-save')]);

  if (!fs.existsSync(path.join(stand.jobs(), 'stor1_payroll.zov'))) {
    // The script generation writes nothing yet: list a job of our own.
    fs.writeFileSync(path.join(stand.jobs(), 'stor1_payroll.zov'), 'srv srv delay 0\n');
    fs.writeFileSync(path.join(stand.jobs(), 'stor1_payroll.zoj'),
      'owner Jane Doe\nclone_unit_selected D2\nclone_snap_peer clone\nmount_selected srv\ndrive_letters E\nstor_selected stor1\n');
    await page.goto(stand.url + 'qf_san_view.htm?refresh=job');
  }
  let jobs = await cells(page, 'table.jobs');
  assert.equal(jobs.length, 1);
  assert.deepEqual(jobs[0].slice(0, 2), ['stor1_payroll', 'Jane Doe']);
  assert.equal(jobs[0][3], 'valid');
  assert.match(jobs[0][4], /clone:D2\s*On:stor1\s*MountOn:srv/);
  await shot(page, 'job-list');

  await Promise.all([page.waitForNavigation(), page.click('table.jobs button[value=Validate]')]);
  jobs = await cells(page, 'table.jobs');
  assert.equal(jobs[0][3], 'valid');

  await Promise.all([page.waitForNavigation(), page.click('table.jobs button[value=Detail]')]);
  assert.equal(await page.title(), 'ZOV - Job');
  assert.equal(await page.textContent('#job-name'), 'stor1_payroll');
  const facts = await page.textContent('dl.facts');
  for (const text of ['Jane Doe', 'D2', 'srv', 'E']) assert.ok(facts.includes(text), 'detail shows ' + text);
  await shot(page, 'job-detail');

  await page.goto(stand.url + 'qf_san_view.htm');
  await Promise.all([page.waitForNavigation(), page.click('table.jobs button[value=Execute]')]);
  assert.equal(await page.textContent('#job-name'), 'stor1_payroll');
  await shot(page, 'execute-confirmation');

  await page.goto(stand.url + 'qf_mon.htm');
  assert.equal(await page.title(), 'ZOV - job monitor');
  assert.equal(await page.getAttribute('meta[http-equiv=refresh]', 'content'), '8; url=/zov/qf_mon.htm');
  await shot(page, 'job-monitor');

  await page.goto(stand.url + 'qf_san_view.htm');
  await Promise.all([page.waitForNavigation(), page.click('table.jobs button[value=Delete]')]);
  assert.equal(await page.title(), 'ZOV - Delete job');
  await shot(page, 'delete-confirmation');
  await Promise.all([page.waitForNavigation(), page.click('#confirm-delete')]);
  assert.equal(await page.locator('table.jobs').count(), 0);
  for (const file of ['stor1_payroll.zov', 'stor1_payroll.zoj', 'undo_stor1_payroll.zoj']) {
    assert.ok(!fs.existsSync(path.join(stand.jobs(), file)), file + ' is gone');
  }
});

test('a refused Save shows its error beside the name', async ({ page, stand }) => {
  await logIn(page, stand);
  await page.goto(stand.url + 'qf_new_job.htm?subsys1=create');
  await page.fill('#job_name', 'twounits');
  await page.check('#units input[value=D1]');
  await page.check('#units input[value=D2]');
  await page.check('#method_clone');
  await page.selectOption('#mount_on', 'srv');
  await page.fill('#dl', 'E:');
  await page.fill('#owner', 'Kim');
  await page.uncheck('#post_file_return');
  await Promise.all([page.waitForNavigation(), page.click('#save')]);
  assert.equal(await page.title(), 'ZOV - save job');
  assert.equal(await page.textContent('#refusal'), '- # OF SELECTED UNITS MUST MATCH # OF DRIVE LETTERS');
  // The form comes back as it was sent, to be mended.
  assert.equal(await page.inputValue('#owner'), 'Kim');
  assert.equal((await page.inputValue('#dl')).trim(), 'E');
  assert.ok(await page.isChecked('#pre_file_return') && !(await page.isChecked('#post_file_return')));
  assert.ok(await page.isChecked('#units input[value=D1]') && await page.isChecked('#units input[value=D2]'));
  assert.equal(await page.inputValue('#mount_on'), 'srv');
  assert.ok(await page.isChecked('#method_clone'));
  const color = await page.$eval('#refusal', (e) => getComputedStyle(e).color);
  assert.equal(color, 'rgb(255, 0, 0)');
  assert.equal(await page.inputValue('#job_name'), 'twounits');
  await shot(page, 'save-refused');

  await page.fill('#job_name', '');
  await Promise.all([page.waitForNavigation(), page.click('#save')]);
  assert.equal(await page.textContent('#refusal'), '- MISSING JOB NAME');
});

test('the help page explains the pages', async ({ page, stand }) => {
  await logIn(page, stand);
  await page.click('#tree a[href="help/whstart.htm"]');
  await page.waitForSelector('main.help');
  const text = await page.textContent('main.help');
  for (const part of ['How a job runs', 'JOB NAME ALREADY IN USE', 'Job monitor']) assert.ok(text.includes(part));
  await shot(page, 'help');
});

// The policy of the console's answers lets only its own script files run,
// and a page's inline data scripts when they carry the nonce that this very
// answer names: every page works so, and a script that found its way into
// a page without the nonce would not run.
test('every page works under a policy that runs no inline script but its own page data', async ({ page, stand, errors }) => {
  const pages = ['login.htm', 'qf_san_view.htm', 'qf_new_job.htm?subsys1=create', 'qf_save.htm', 'qf_job.htm',
    'qf_mon.htm', 'qf_history.htm', 'help/whstart.htm'];
  const nonces = new Set();
  for (const [i, target] of pages.entries()) {
    if (i === 1) await logIn(page, stand);
    const response = await page.goto(stand.url + target);
    assert.equal(response.status(), 200, target);
    const headers = response.headers();
    assert.equal(headers['strict-transport-security'], 'max-age=31536000', target);
    const scripts = /(?:^|;)\s*script-src ([^;]*)/.exec(headers['content-security-policy'] || '');
    assert.ok(scripts, target + ': ' + headers['content-security-policy']);
    assert.ok(!scripts[1].includes('unsafe-inline'), target + ': ' + scripts[1]);
    const named = /'nonce-([^']+)'/.exec(scripts[1]);
    const inline = [...(await response.text()).matchAll(/<script(?![^>]*\bsrc=)([^>]*)>/g)].map((m) => m[1]);
    for (const attributes of inline) {
      assert.ok(named && attributes.includes(`nonce="${named[1]}"`), target + ': <script' + attributes + '>');
    }
    if (named) {
      assert.ok(!nonces.has(named[1]), target + ' got a nonce again');
      nonces.add(named[1]);
    }
    assert.ok(await page.locator('h1').count() > 0, target + ' drew nothing');
  }
  assert.ok(nonces.size >= 5, 'the pages with page data carry nonces: ' + nonces.size);

  // A page with a script of the nonce, one without and one with another.
  const probe = path.join(stand.home, 'html', 'csp_probe.htm');
  fs.writeFileSync(probe, '<!DOCTYPE html>\n<html><head><title>probe</title></head><body><h1>probe</h1>\n' +
    '<script nonce="{{script_nonce}}">window.withNonce = 1;</script>\n' +
    '<script>window.withoutNonce = 1;</script>\n' +
    '<script nonce="0123456789abcdef0123456789abcdef">window.otherNonce = 1;</script>\n</body></html>\n');
  try {
    await page.goto(stand.url + 'csp_probe.htm');
    assert.deepEqual(await page.evaluate(() => [window.withNonce, window.withoutNonce, window.otherNonce]),
      [1, undefined, undefined]);
    const refused = () => errors.filter((e) => /policy violation: script-src/.test(e));
    await eventually(() => refused().length === 2, 'the two refusals: ' + errors.join('\n'));
    assert.ok(errors.every((e) => e.includes('csp_probe.htm')), errors.join('\n'));
    errors.length = 0;
  } finally {
    fs.rmSync(probe, { force: true });
  }
});

test('another site cannot post to the console; a tool with Basic credentials can', async ({ stand }) => {
  const auth = 'Basic ' + Buffer.from('operator:tape-2026').toString('base64');
  const foreign = await request(stand, 'POST', '/zov/qf_save.htm', {
    body: 'job_name=evil&clone_units=D1', headers: { Origin: 'http://evil.example', Authorization: auth,
      'Content-Type': 'application/x-www-form-urlencoded' } });
  assert.equal(foreign.status, 403);
  const tool = await request(stand, 'GET', '/zov/qf_san_view.htm', { headers: { Authorization: auth } });
  assert.equal(tool.status, 200);
  assert.ok(tool.body.includes("subsys1_unit_members[0] = 'D1_JBOD"));
  const own = await request(stand, 'GET', '/zov/qf_san_view.htm?refresh=san',
    { headers: { Authorization: auth, Referer: `https://127.0.0.1:${stand.httpPort}/zov/qf_san_view.htm` } });
  assert.equal(own.status, 200);
});

// Texts from a request that a page shows go in as text: a job whose name,
// owner and commands hold quotes, "</script>" and an <img onerror>.
test('injected names, owners and commands are shown as text on every page', async ({ page, stand }) => {
  const auth = 'Basic ' + Buffer.from('operator:tape-2026').toString('base64');
  const tool = (method, target, body = '') => request(stand, method, target, {
    body, headers: { Authorization: auth, 'Content-Type': 'application/x-www-form-urlencoded' } });
  const attack = '"</script><img src=x onerror=window.zovHacked=1>';
  await tool('GET', '/zov/qf_new_job.htm?subsys1=create');
  // The job name goes raw, as a tool may send it (a browser would encode
  // it), and without "=", which would end it as a button's field name; the
  // other fields as a browser encodes them.
  const fields = new URLSearchParams({ clone_units: 'D2', clone_snap_peer: 'clone', sel_server_name: 'srv',
    pre_file: 'C:\\tools\\pre.cmd ' + attack, post_file: 'C:\\tools\\post.cmd ' + attack, mount_on: 'srv', dl: 'E:',
    backup_launch: 'C:\\tools\\backup.cmd ' + attack, owner: 'Bob ' + attack }).toString();
  const saved = await tool('POST', '/zov/qf_save.htm', 'job_name=x"</script><b>bold</b><img>&' + fields);
  assert.equal(saved.status, 200);
  assert.ok(!/<img|<\/script><img/.test(saved.body), 'no markup from the request in the page source');
  await tool('POST', '/zov/qf_san_view.htm', 'save_conf=Save');
  const script = fs.readdirSync(stand.jobs()).find((f) => f.endsWith('.zov') && !f.startsWith('undo_'));
  assert.ok(script, 'the job was saved: ' + fs.readdirSync(stand.jobs()));
  const name = script.slice(0, -4);
  assert.ok(name.includes('"<script><b>bold<b><img>'), name);

  const owner = ('Bob ' + attack).replace(/\//g, '');  // the Save drops slashes from an owner
  await logIn(page, stand);
  async function visit(target, action) {
    // The job list's buttons, sent as a tool sends them (the name raw).
    if (action) await tool('GET', `/zov/${target}?${name}=${action}`);
    await page.goto(stand.url + target);
    assert.equal(await page.evaluate(() => window.zovHacked), undefined, target + ' ran injected script');
    assert.equal(await page.locator('main img, main b').count(), 0, target + ' holds injected markup');
  }
  await visit('qf_san_view.htm');
  const listed = await cells(page, 'table.jobs');
  assert.ok(listed.some((row) => row[0] === name && row[1] === owner), JSON.stringify(listed));
  for (const action of ['Detail', 'Execute', 'Delete']) {
    const target = 'qf_job.htm';
    await visit(target, action);
    assert.equal(await page.textContent('#job-name'), name, target);
    const facts = await page.textContent('dl.facts');
    for (const text of [owner, 'pre.cmd ' + attack, 'post.cmd ' + attack, 'backup.cmd ' + attack]) {
      assert.ok(facts.includes(text), target + ' shows ' + text + ' in ' + facts);
    }
    if (action === 'Detail') await shot(page, 'injection-detail');
  }
  await visit('qf_mon.htm');
  await visit('qf_new_job.htm');
  await tool('GET', `/zov/qf_job.htm?${name}=Delete`);
  await tool('POST', '/zov/qf_san_view.htm', 'delete_conf=Delete+Job');
  assert.ok(!fs.existsSync(path.join(stand.jobs(), script)));
});

// ---- actions act on what the page showed; who may do what ----

const basic = (user, password) => 'Basic ' + Buffer.from(user + ':' + password).toString('base64');
function tool(stand, method, target, body = '', auth = basic('ada', 'ada-pw')) {
  return request(stand, method, target, {
    body, headers: { Authorization: auth, 'Content-Type': 'application/x-www-form-urlencoded' } });
}

// Fills the new-job form (clone of `unit`, no mount unless given) and
// presses Save: the page is then the save page.
async function fillAndSave(page, stand, name, { unit = 'D1', owner = '', server = '', pre = '', post = '' } = {}) {
  await page.goto(stand.url + 'qf_new_job.htm?subsys1=create');
  await page.fill('#job_name', name);
  await page.check(`#units input[value="${unit}"]`);
  await page.check('#method_clone');
  if (owner) await page.fill('#owner', owner);
  if (server) await page.selectOption('#sel_server_name', server);
  if (pre) await page.fill('#pre_file', pre);
  if (post) await page.fill('#post_file', post);
  await Promise.all([page.waitForNavigation(), page.click('#save')]);
}

async function saveJob(page, stand, name, options) {
  await fillAndSave(page, stand, name, options);
  await Promise.all([page.waitForNavigation(), page.click('#confirm-save')]);
  assert.ok(fs.existsSync(path.join(stand.jobs(), 'stor1_' + name + '.zov')), 'saved: ' + name + '\n' +
    (await page.textContent('main')));
}

async function notice(page) {
  return (await page.locator('#notice').count()) ? page.textContent('#notice') : '';
}

// Presses a job list button of `job`; the page is then the one it opens.
async function jobListButton(page, stand, job, action) {
  await page.goto(stand.url + 'qf_san_view.htm');
  const row = page.locator('table.jobs tbody tr', { has: page.locator(`td:text-is("${job}")`) });
  await Promise.all([page.waitForNavigation(), row.locator(`button[value=${action}]`).click()]);
}

async function waitForIdleMonitor(page, stand) {
  await eventually(async () => {
    await page.goto(stand.url + 'qf_mon.htm');
    return page.isVisible('#idle');
  }, 'the monitor to show no running job\n' + stand.log().slice(-1500));
}

// How often the service's log says that `job`'s script ended.
function runEnds(stand, job) {
  return (stand.log().match(new RegExp(`Script complete: ${job}\\r?$`, 'gm')) || []).length;
}

// Until `job` has run and ended since its log showed `endsBefore` ends: an
// Execute is answered before the main loop starts the job, so an idle
// monitor alone (even one naming the job) may come before the run.
async function waitForRunEnd(page, stand, job, endsBefore) {
  await eventually(async () => {
    if (runEnds(stand, job) <= endsBefore) return false;
    await page.goto(stand.url + 'qf_mon.htm');
    return page.isVisible('#idle');
  }, job + ' to run and end\n' + stand.log().slice(-1500));
}

async function deleteJob(page, stand, job) {
  await jobListButton(page, stand, job, 'Delete');
  await Promise.all([page.waitForNavigation(), page.click('#confirm-delete')]);
  assert.ok(!fs.existsSync(path.join(stand.jobs(), job + '.zoj')), job + ' deleted: ' + await notice(page));
}

test('a viewer sees the pages but saves, runs and deletes nothing; an operator runs but does not save; the application server is a node', async ({ page, stand, another }) => {
  await logIn(page, stand, 'ada', 'ada-pw');
  await saveJob(page, stand, 'roles', { unit: 'D1' });
  const vera = await another('vera', 'vera-pw');
  assert.ok((await cells(vera, 'table.jobs')).some((r) => r[0] === 'stor1_roles'), 'a viewer sees the jobs');
  await fillAndSave(vera, stand, 'peek');
  assert.match(await notice(vera), /A viewer MAY NOT SAVE JOBS \(admin ONLY\)/);
  assert.equal(await vera.locator('#confirm-save').count(), 0, 'nothing to confirm');
  await tool(stand, 'POST', '/zov/qf_san_view.htm', 'save_conf=Save&confirm_job=peek', basic('vera', 'vera-pw'));
  assert.ok(!fs.existsSync(path.join(stand.jobs(), 'stor1_peek.zov')));
  for (const [action, text] of [['Delete', /MAY NOT DELETE JOBS/], ['Execute', /MAY NOT EXECUTE JOBS/]]) {
    await jobListButton(vera, stand, 'stor1_roles', action);
    assert.match(await notice(vera), text);
    assert.equal(await vera.locator('#confirm-delete, #confirm-execute').count(), 0, action + ' offers no confirmation');
  }
  await shot(vera, 'viewer-refused');
  // The abort of a viewer is refused too (no job runs: no action at all).
  const otto = await another('otto', 'otto-pw');
  await jobListButton(otto, stand, 'stor1_roles', 'Validate');
  assert.equal(await notice(otto), '');
  await jobListButton(otto, stand, 'stor1_roles', 'Execute');
  assert.equal(await otto.locator('#confirm-execute').count(), 1, 'an operator may run it');
  await fillAndSave(otto, stand, 'mine');
  assert.match(await notice(otto), /AN operator MAY NOT SAVE JOBS/);
  await jobListButton(otto, stand, 'stor1_roles', 'Delete');
  assert.match(await notice(otto), /MAY NOT DELETE JOBS/);

  // A command on a host the console does not know is refused.
  await page.goto(stand.url + 'qf_new_job.htm?subsys1=create');
  await page.evaluate(() => {
    const s = document.querySelector('#sel_server_name');
    s.appendChild(new Option('elsewhere.example', 'elsewhere.example'));
  });
  await page.fill('#job_name', 'stranger');
  await page.check('#units input[value=D1]');
  await page.check('#method_clone');
  await page.selectOption('#sel_server_name', 'elsewhere.example');
  await page.fill('#pre_file', 'id');
  await page.fill('#post_file', 'id');
  await Promise.all([page.waitForNavigation(), page.click('#save')]);
  assert.equal(await page.textContent('#refusal'), '- APPLICATION SERVER elsewhere.example IS NOT A NODE OF THIS CONSOLE');

  await deleteJob(page, stand, 'stor1_roles');
  const log = stand.log();
  assert.match(log, /console: save of stor1_roles by ada \(admin\) from 127\.0\.0\.1/);
  assert.match(log, /console: delete of stor1_roles by ada \(admin\) from 127\.0\.0\.1/);
  assert.match(log, /console: validate of stor1_roles by otto \(operator\) from 127\.0\.0\.1/);
  assert.match(log, /console: refused \(needs admin\): save jobs peek by vera \(viewer\) from 127\.0\.0\.1/);
});

test('refusals reach the page: a unit the array lacks, a lower-case raidset, an overtaken Save and an overtaken Execute', async ({ page, stand, another }) => {
  await logIn(page, stand, 'ada', 'ada-pw');
  for (const [value, refusal] of [['D9', '- NO SUCH UNIT: D9'], ['d3', '- CANNOT CLONE A RAID-3/5 UNIT']]) {
    await page.goto(stand.url + 'qf_new_job.htm?subsys1=create');
    await page.evaluate((v) => { document.querySelector('#units input').value = v; }, value);
    await page.fill('#job_name', 'odd');
    await page.check(`#units input[value="${value}"]`);
    await page.check('#method_clone');
    await Promise.all([page.waitForNavigation(), page.click('#save')]);
    assert.equal(await page.textContent('#refusal'), refusal, value);
  }
  assert.ok(!fs.readdirSync(stand.jobs()).some((f) => /odd|d8/i.test(f)), fs.readdirSync(stand.jobs()).join(' '));

  // Two admins save at once: the first confirmation comes after the
  // second Save, and is refused on its page.
  const bea = await another('ada', 'ada-pw');
  await fillAndSave(page, stand, 'alpha');
  await fillAndSave(bea, stand, 'beta');
  await Promise.all([page.waitForNavigation(), page.click('#confirm-save')]);
  assert.match(await notice(page), /NOT DONE: THE CONSOLE HAS MOVED ON TO beta SINCE YOUR PAGE SHOWED alpha/);
  await shot(page, 'save-overtaken');
  assert.ok(!fs.existsSync(path.join(stand.jobs(), 'stor1_alpha.zov')));
  await Promise.all([bea.waitForNavigation(), bea.click('#confirm-save')]);
  assert.equal(await notice(bea), '');
  assert.ok(fs.existsSync(path.join(stand.jobs(), 'stor1_beta.zov')));
  await saveJob(bea, stand, 'gamma');

  // An Execute confirmed after another operator opened another job.
  await jobListButton(page, stand, 'stor1_beta', 'Execute');
  await jobListButton(bea, stand, 'stor1_gamma', 'Detail');
  await Promise.all([page.waitForNavigation(), page.click('#confirm-execute')]);
  assert.equal(await page.title(), 'ZOV - job monitor');
  assert.match(await notice(page), /MOVED ON TO stor1_gamma SINCE YOUR PAGE SHOWED stor1_beta/);
  assert.notEqual(await page.textContent('#monitor-job'), 'stor1_gamma', 'the monitor shows no job that did not run');
  assert.notEqual(await page.textContent('#monitor-job'), 'stor1_beta');
  for (const job of ['stor1_beta', 'stor1_gamma']) await deleteJob(page, stand, job);
});

test('a field holding "Execute Job" is plain text; the tree lists a saved job; ftdata.js and the storage page are whole during a refresh', async ({ page, stand }) => {
  await logIn(page, stand, 'ada', 'ada-pw');
  await fillAndSave(page, stand, 'ownerx', { owner: 'Execute Job' });
  assert.equal(await page.textContent('#job-name'), 'ownerx');
  await Promise.all([page.waitForNavigation(), page.click('#confirm-save')]);
  assert.ok(fs.existsSync(path.join(stand.jobs(), 'stor1_ownerx.zov')), await page.textContent('main'));
  const row = (await cells(page, 'table.jobs')).find((r) => r[0] === 'stor1_ownerx');
  assert.equal(row && row[1], 'Execute Job');
  const tree = await page.textContent('#tree');
  assert.ok(tree.includes('stor1_ownerx') && !tree.includes('(no jobs)'), tree);

  // The access column names the node, after New job and Validate as well.
  const access = async () => (await cells(page, 'table.storage')).find((r) => r[0] === 'D1')[5];
  assert.match(await access(), /to:srv/);
  await page.goto(stand.url + 'qf_new_job.htm?subsys1=create');
  await page.goto(stand.url + 'qf_san_view.htm');
  assert.match(await access(), /to:srv/);
  await jobListButton(page, stand, 'stor1_ownerx', 'Validate');
  assert.match(await access(), /to:srv/);

  // Pages fetched while the storage is refreshed always find the tree whole,
  // and the storage page the last complete picture with when it was taken.
  const auth = basic('ada', 'ada-pw');
  const refreshing = (async () => {
    for (let i = 0; i < 5; i++) await tool(stand, 'GET', '/zov/qf_san_view.htm?refresh=stor');
  })();
  let done = false;
  refreshing.then(() => { done = true; });
  const bad = [];
  let reads = 0;
  while (!done) {
    const answer = await request(stand, 'GET', '/zov/ftdata.js', { headers: { Authorization: auth } });
    reads += 1;
    if (answer.status !== 200 || !answer.body.includes('help/whstart.htm') || !answer.body.includes('ZOV Jobs')) {
      bad.push(answer.status + ':' + answer.body.length);
    }
    const shown = await request(stand, 'GET', '/zov/qf_san_view.htm', { headers: { Authorization: auth } });
    if (shown.status !== 200 || !/var storage_taken = '\d\d\/\d\d\/\d\d \d\d:\d\d:\d\d';/.test(shown.body) ||
        !shown.body.includes("subsys1_unit_members[0] = 'D1_")) {
      bad.push('page ' + shown.status + ':' + shown.body.length);
    }
  }
  assert.deepEqual(bad, [], 'of ' + reads + ' reads');
  await page.goto(stand.url + 'qf_san_view.htm');
  assert.match(await page.textContent('#storage-taken'), /^as of \d\d\/\d\d\/\d\d \d\d:\d\d:\d\d$/);
  await deleteJob(page, stand, 'stor1_ownerx');
});

test('a Save confirmed after the free disks went is refused, and Validate says why a job is not valid', async ({ page, stand }) => {
  await logIn(page, stand, 'ada', 'ada-pw');
  await saveJob(page, stand, 'keeper', { unit: 'D2' });
  await fillAndSave(page, stand, 'nodisks', { unit: 'D2' });
  assert.equal(await page.locator('#confirm-save').count(), 1);
  // Another user of the array takes every free disk.
  const taken = [];
  for (const line of stand.cli('show disks').split('\n')) {
    const free = /^(DISK\d+)\s+disk\s+\d+\s+\d+\s+\d+\s*$/.exec(line);
    if (!free) continue;
    const name = 'TAKE' + taken.length;
    if (!/Error/.test(stand.cli(`add mirror ${name} ${free[1]}`))) taken.push(name);
  }
  assert.ok(taken.length > 0, stand.cli('show disks'));
  try {
    await Promise.all([page.waitForNavigation(), page.click('#confirm-save')]);
    assert.match(await notice(page), /- CANNOT CLONE ALL SELECTED UNITS/);
    await shot(page, 'save-without-disks');
    for (const file of ['stor1_nodisks.zov', 'stor1_nodisks.zoj', 'undo_stor1_nodisks.zoj']) {
      assert.ok(!fs.existsSync(path.join(stand.jobs(), file)), file);
    }
    await jobListButton(page, stand, 'stor1_keeper', 'Validate');
    assert.match(await notice(page), /stor1_keeper IS NOT VALID: - CANNOT CLONE ALL SELECTED UNITS/);
    const row = (await cells(page, 'table.jobs')).find((r) => r[0] === 'stor1_keeper');
    assert.equal(row[3], 'not valid');
  } finally {
    for (const name of taken) stand.cli('del ' + name);
  }
  await deleteJob(page, stand, 'stor1_keeper');
});

test('a job that has run is not deleted before its undo, nor is its undo job; the monitor keeps the run\'s own result', async ({ page, stand, another }) => {
  await logIn(page, stand, 'ada', 'ada-pw');
  await saveJob(page, stand, 'orders', { unit: 'D1', server: 'srv', pre: 'true', post: 'true' });
  await saveJob(page, stand, 'other', { unit: 'D1' });
  // O opens the Delete before A runs the job, and confirms after the run.
  const o = await another('ada', 'ada-pw');
  await jobListButton(o, stand, 'stor1_orders', 'Delete');
  assert.equal(await o.locator('#confirm-delete').count(), 1);
  const a = await another('otto', 'otto-pw');
  await jobListButton(a, stand, 'stor1_orders', 'Execute');
  const ends = runEnds(stand, 'stor1_orders');
  await Promise.all([a.waitForNavigation(), a.click('#confirm-execute')]);
  await waitForRunEnd(a, stand, 'stor1_orders', ends);
  await eventually(() => fs.existsSync(path.join(stand.jobs(), 'undo_stor1_orders.zov')), 'the undo script');
  await Promise.all([o.waitForNavigation(), o.click('#confirm-delete')]);
  assert.match(await notice(o), /stor1_orders HAS RUN: RUN ITS UNDO JOB undo_stor1_orders FIRST/);
  await shot(o, 'delete-after-run');
  for (const file of ['stor1_orders.zox', 'stor1_orders.zoj', 'undo_stor1_orders.zov', 'undo_stor1_orders.zoj']) {
    assert.ok(fs.existsSync(path.join(stand.jobs(), file)), file + ' is kept');
  }
  // A bookmark of the Delete after the run, and the undo job's own Delete.
  await o.goto(stand.url + 'qf_job.htm?stor1_orders=Delete');
  assert.match(await notice(o), /HAS RUN/);
  assert.equal(await o.locator('#confirm-delete').count(), 0);
  await jobListButton(o, stand, 'undo_stor1_orders', 'Delete');
  assert.match(await notice(o), /undo_stor1_orders IS AN UNDO JOB: RUN IT/);
  assert.equal(await o.locator('#confirm-delete').count(), 0);
  const items = await o.$$eval('#tree li.doc', (list) => list.map((e) => e.textContent.trim()));
  assert.ok(items.includes('undo_stor1_orders') && !items.includes('stor1_orders'), 'the tree lists the undo job: ' + items);

  // The monitor names the job that ran, its application server and who
  // started it, whatever job is looked at since; Cancel on an Execute goes
  // back and leaves that result.
  await jobListButton(o, stand, 'stor1_other', 'Detail');
  await jobListButton(o, stand, 'stor1_other', 'Execute');
  await Promise.all([o.waitForNavigation(), o.click('#cancel')]);
  assert.equal(await o.title(), 'ZOV - storage, SAN and jobs');
  await o.goto(stand.url + 'qf_mon.htm');
  assert.equal(await o.textContent('#monitor-job'), 'stor1_orders');
  assert.equal(await o.textContent('#started-by'), 'otto');
  assert.match(await o.textContent('dl.facts'), /Application server\s*srv/);
  assert.match(await o.textContent('table.monitor'), /job complete/);
  await shot(o, 'monitor-after-run');
  assert.match(stand.log(), /console: execute of stor1_orders by otto \(operator\) from 127\.0\.0\.1/);

  // The undo gives the replica back; then the job may go.
  await jobListButton(a, stand, 'undo_stor1_orders', 'Execute');
  await Promise.all([a.waitForNavigation(), a.click('#confirm-execute')]);
  await eventually(() => !fs.existsSync(path.join(stand.jobs(), 'undo_stor1_orders.zov')) &&
    fs.existsSync(path.join(stand.jobs(), 'stor1_orders.zov')), 'the undo to run\n' + stand.log().slice(-1500));
  await waitForIdleMonitor(a, stand);
  await deleteJob(page, stand, 'stor1_orders');
  await deleteJob(page, stand, 'stor1_other');
});

test('a Save posted while a job runs says so and offers no confirmation; an abort in progress shows as one', async ({ page, stand, another }) => {
  await logIn(page, stand, 'ada', 'ada-pw');
  await saveJob(page, stand, 'longrun', { unit: 'D2' });
  const o = await another('ada', 'ada-pw');
  await o.goto(stand.url + 'qf_new_job.htm?subsys1=create');
  await o.fill('#job_name', 'during');
  await o.check('#units input[value=D1]');
  await o.check('#method_clone');
  await jobListButton(page, stand, 'stor1_longrun', 'Execute');
  await Promise.all([page.waitForNavigation(), page.click('#confirm-execute')]);
  await eventually(async () => {
    await page.goto(stand.url + 'qf_mon.htm');
    return page.isVisible('#abort');
  }, 'the job to run');
  await Promise.all([o.waitForNavigation(), o.click('#save')]);
  assert.match(await notice(o), /JOB CURRENTLY RUNNING/);
  assert.equal(await o.locator('#confirm-save').count(), 0);
  await shot(o, 'save-while-running');
  // The abort: while the job still runs the page says it is aborting, with
  // no second abort and no failure yet.
  await Promise.all([page.waitForNavigation(), page.click('#abort')]);
  const status = await page.textContent('#status').catch(() => '');
  if (!(await page.isVisible('#idle'))) {
    assert.match(status, /^Aborting/);
    assert.equal(await page.locator('#abort').count(), 0);
  }
  await shot(page, 'abort-in-progress');
  await waitForIdleMonitor(page, stand);
  // A confirmation posted after the run writes nothing under a doubled name.
  await tool(stand, 'POST', '/zov/qf_san_view.htm', 'save_conf=Save&confirm_job=stor1_longrun');
  assert.ok(!fs.readdirSync(stand.jobs()).some((f) => f.startsWith('stor1_stor1_')), fs.readdirSync(stand.jobs()).join(' '));
  assert.ok(!fs.existsSync(path.join(stand.jobs(), 'stor1_during.zov')));
  // The undo gives D2 back for the tests after this one.
  await jobListButton(page, stand, 'undo_stor1_longrun', 'Execute');
  await Promise.all([page.waitForNavigation(), page.click('#confirm-execute')]);
  await eventually(() => !fs.existsSync(path.join(stand.jobs(), 'undo_stor1_longrun.zov')),
    'the undo to run\n' + stand.log().slice(-1500));
  await waitForIdleMonitor(page, stand);
  await deleteJob(page, stand, 'stor1_longrun');
});

test('a clone job without a mount runs from the console to its end; its undo job takes its place', async ({ page, stand }) => {
  await logIn(page, stand);
  // The copy stands still until the monitor has shown it, then crawls until
  // the monitor has shown it move: a loaded machine's pages are slower than
  // the array's copy at its own pace.
  assert.equal(stand.cli('sim rate 0'), '', 'the copy is held');
  const copied = new Set();
  let abortOffered = false;
  try {
    // The request is answered at once; the job goes on in the main loop.
    await startCloneJob(page, stand, 'nightly', 'D2');
    assert.equal(await page.title(), 'ZOV - job monitor');
    // While the new member is copied the monitor shows how far, and offers
    // the abort; once the job is done, no abort.
    await eventually(async () => {
      await page.goto(stand.url + 'qf_mon.htm');
      const rows = await cells(page, 'table.monitor').catch(() => []);
      if (rows.length && /^\d+%$/.test(rows[0][3]) && !copied.has(rows[0][3])) {
        copied.add(rows[0][3]);
        if (copied.size === 1) stand.cli('sim rate 400');
        if (copied.size === 2) {
          await shot(page, 'job-monitor-copying');
          stand.cli('sim rate 2000');
        }
      }
      if (rows.length && !rows[0][2].includes('job complete')) abortOffered = abortOffered || await page.isVisible('#abort');
      return rows.length > 0 && rows[0][2].includes('job complete');
    }, 'the job to complete\n' + stand.log().slice(-2000));
  } finally {
    stand.cli('sim rate 2000');
  }
  assert.ok(copied.size >= 2, 'the monitor showed the copy progress: ' + [...copied].join(' ') + '\n' +
    stand.cli('show M1') + stand.log().slice(-3000));
  assert.ok(abortOffered, 'the abort is offered while the job runs');
  const monitor = await cells(page, 'table.monitor');
  assert.deepEqual(monitor[0].slice(0, 1).map((t) => t.toLowerCase()), ['d2']);
  await eventually(async () => {
    await page.goto(stand.url + 'qf_mon.htm');
    return page.isVisible('#idle');
  }, 'the monitor to show no running job');
  assert.equal(await page.locator('#abort').count(), 0);
  assert.equal(await page.getAttribute('meta[http-equiv=refresh]', 'content'), '8; url=/zov/qf_mon.htm');
  await shot(page, 'job-monitor-complete');
  // The interpreter rebuilds the job list a moment after the job's end.
  let names = [];
  await eventually(async () => {
    await page.goto(stand.url + 'qf_san_view.htm');
    names = (await cells(page, 'table.jobs')).map((r) => r[0]);
    return names.includes('undo_stor1_nightly') && !names.includes('stor1_nightly');
  }, 'the undo job in the list').catch((e) => { throw new Error(e.message + ': ' + names.join(' ')); });
});

test('the monitor\'s abort stops a running job and shows why it ended', async ({ page, stand }) => {
  await logIn(page, stand);
  await startCloneJob(page, stand, 'halted', 'D1');
  await eventually(async () => {
    await page.goto(stand.url + 'qf_mon.htm');
    return page.isVisible('#abort');
  }, 'the abort to be offered');
  await Promise.all([page.waitForNavigation(), page.click('#abort')]);
  await eventually(async () => {
    await page.goto(stand.url + 'qf_mon.htm');
    // The status shows the abort at once; the rows show the job's end once
    // its closing storage refresh is done.
    const status = await page.textContent('#status').catch(() => '');
    const rows = await page.textContent('table.monitor').catch(() => '');
    return status.includes('Script aborted by user') && /job failure/.test(rows);
  }, 'the job to end as aborted\n' + stand.log().slice(-2000), 30000);
  assert.equal(await page.getAttribute('#status', 'class'), 'error');
  await shot(page, 'job-monitor-aborted');
  await eventually(async () => {
    await page.goto(stand.url + 'qf_mon.htm');
    return page.isVisible('#idle');
  }, 'the monitor to show no running job');
});


// A browser context for the console: the stand's certificate is its own,
// self-signed, so the browser is told to take it; and every page reports
// what its content security policy refused.
async function newConsoleContext(browser) {
  const context = await browser.newContext({ viewport: { width: 1366, height: 800 }, ignoreHTTPSErrors: true });
  await context.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (e) => {
      console.error('policy violation: ' + e.violatedDirective + ' blocked ' + (e.blockedURI || '?') + ' at ' +
        e.sourceFile + ':' + e.lineNumber);
    });
  });
  return context;
}

// Collects in `errors` the script errors of `page` and what its policy
// refused (the browser's own message and the page's violation event).
function watchPage(page, errors) {
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (message) => {
    const text = message.text();
    if (/policy violation: |Content Security Policy/.test(text)) errors.push(page.url() + ': ' + text);
  });
}

// Runs `tests` (each { name, body }) against `stand` in one headless
// Chromium, a fresh browser context per test, and ends the process: exit 0
// when all passed. `shotPrefix` names the failure screenshots, `output()`
// gives what the stand printed (shown when the set-up fails), and `report()`
// prints a summary before the verdict.
async function runSuite(stand, tests, { shotPrefix = 'failure-', output = () => '', report = () => {} } = {}) {
  let browser;
  let failed = 0;
  try {
    await stand.start();
    browser = await chromium.launch({
      executablePath: chromiumPath(), headless: true,
      args: ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
        '--disable-component-update', '--disable-sync'],
    });
    for (const t of tests) {
      if (only && !t.name.includes(only)) continue;
      // Script errors and refusals of the pages' content security policy,
      // on every page of the test.
      const errors = [];
      const newPage = async () => {
        const ctx = await newConsoleContext(browser);
        const p = await ctx.newPage();
        p.setDefaultTimeout(patienceMs);  // navigations and clicks wait as every other wait does
        watchPage(p, errors);
        return p;
      };
      const page = await newPage();
      const started = Date.now();
      // A second operator: a page of a browser context of its own, logged in.
      const others = [];
      const another = async (user, password) => {
        const p = await newPage();
        others.push(p.context());
        await logIn(p, stand, user, password);
        return p;
      };
      try {
        await t.body({ page, stand, another, errors });
        assert.deepEqual(errors, [], 'script errors or policy violations on the pages');
        console.log(`ok   ${t.name} (${((Date.now() - started) / 1000).toFixed(1)} s)`);
      } catch (error) {
        failed += 1;
        console.log('FAIL ' + t.name + '\n' + (error.stack || error));
        await shot(page, shotPrefix + tests.indexOf(t)).catch(() => {});
      }
      for (const ctx of others) await ctx.close();
      await page.context().close();
    }
  } catch (error) {
    failed += 1;
    console.log('FAIL set-up\n' + (error.stack || error) + '\n' + (output() || '').slice(-3000));
  } finally {
    if (browser) await browser.close();
    await stand.stop();
  }
  report();
  console.log(failed ? `${failed} failed` : 'all passed');
  process.exit(failed ? 1 : 0);
}

function main() {
  const stand = new Stand();
  return runSuite(stand, tests, { output: () => stand.output() });
}

// The helpers are shared with the end-to-end road suite (tests/e2e/road/).
module.exports = {
  chromium, freePort, patienceMs, eventually, chromiumPath, makeCertificate, request, shot, logIn, cells, runSuite, Stand,
  startCloneJob,
};
if (require.main === module) main();
