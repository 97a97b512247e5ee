// The job monitor (qf_mon.htm), drawn from the monitor's page data.
'use strict';

(function () {
  var el = zov.el;
  // While a job runs the service writes its red JOB CURRENTLY RUNNING note
  // in place of the job form's units: that tells this page a job runs.
  var busy = /JOB CURRENTLY RUNNING/;
  var running = zov_notes.some(function (n) { return busy.test(n); });
  zov_notes = zov_notes.filter(function (n) { return !busy.test(n); });
  var main = zov.frame('Job monitor');
  // Only the job that runs, or ran last, with its own rows: not the job
  // the console looked at since.
  var name = monitor.job || monitor.last;
  main.appendChild(zov.facts([['Job', el('span', { id: 'monitor-job', text: name || '(none)' })],
    ['Started by', el('span', { id: 'started-by', text: monitor.startedBy })],
    ['Application server', monitor.source], ['Mount host', monitor.destination]]));
  // The service's latest status text, or the error that ended the job. A
  // running job asked to abort is still running: it stops at its next step.
  var ended = state.some(function (s) { return /^job failure_/.test(String(s)) && !/^job failure_job aborting/.test(String(s)); });
  var aborting = running && !ended && state.some(function (s) { return /^job failure_job aborting/.test(String(s)); });
  var failed = ended || (!running && state.some(function (s) { return /^job failure_/.test(String(s)); }));
  if (aborting) {
    main.appendChild(el('p', { id: 'status', cls: 'status' }, 'Aborting: the job stops at its next step' +
      (monitor.failure ? ' (now: ' + monitor.failure + ')' : '')));
  } else if (monitor.failure) {
    main.appendChild(el('p', { id: 'status', cls: failed ? 'error' : 'status' },
      (failed ? 'Failed: ' : 'Status: ') + monitor.failure));
  }
  var rows = [];
  var count = Math.max(unit_name.length, state.length);
  for (var i = 0; i < count; i++) {
    var s = String(state[i] || '');
    var percent = '';
    var m = /^(clone initiated)_(\d+)$/.exec(s);
    if (m) { s = m[1]; percent = m[2] + '%'; }
    var f = /^job failure_(.*)$/.exec(s);
    var shown = aborting && f && f[1] === 'job aborting' ? el('span', { text: 'aborting' })
      : f ? el('span', { cls: 'error', text: 'job failure: ' + f[1] }) : el('span', { text: s });
    rows.push([unit_name[i] || '', drive_letter[i] || '', shown, percent]);
  }
  if (rows.length) main.appendChild(zov.table(['Unit', 'Drive letter', 'State', 'Clone copied'], rows, 'grid monitor'));
  // The copy that runs: the controller's percentage, its rate and the time left.
  var copied = /^(\d+)% copied/.exec(monitor.progress);
  if (running && copied) {
    main.appendChild(el('p', { id: 'progress' },
      el('progress', { max: '100', value: copied[1], id: 'progress-bar' }),
      el('span', { id: 'progress-text', text: ' ' + monitor.progress })));
  }
  if (running && !aborting) {
    main.appendChild(el('form', { method: 'post', action: 'qf_mon.htm', cls: 'actions' },
      el('button', { type: 'submit', cls: 'danger', name: 'abort', value: 'ABORT', id: 'abort', text: 'Abort the job' })));
  } else if (!running) {
    main.appendChild(el('p', { id: 'idle', text: 'No job is running.' }));
  }
  main.appendChild(el('p', { text: 'This page refreshes itself every 8 seconds.' }));
})();
