// qf_history.htm: the runs of every job, newest first, from the console's
// JSON API; "?run=ID" shows one run with each line it ran and its answer.
function zovHistoryPage(search) {
  var el = zov.el;
  var params = new URLSearchParams(search);
  var run = params.get('run');
  var main = zov.frame(run ? 'Run ' + run : 'Run history');

  function failed(text) { main.appendChild(el('p', { cls: 'error', id: 'history-error', text: text })); }

  function get(call, done) {
    fetch('api/v1/' + call, { credentials: 'same-origin', headers: { accept: 'application/json' } })
      .then(function (answer) {
        return answer.json().then(function (body) {
          if (!answer.ok) throw new Error(body.error || answer.statusText);
          return body;
        });
      })
      .then(done)
      .catch(function (error) { failed('The history cannot be read: ' + error.message); });
  }

  function result(r) {
    var text = r.result + (r.text ? ': ' + r.text : '');
    return el('span', { cls: r.result === 'complete' ? 'ok' : (r.result === 'running' ? 'status' : 'error'), text: text });
  }

  function showList(body) {
    var job = params.get('job') || '';
    if (!body.runs.length) {
      main.appendChild(el('p', { id: 'no-runs', text: job ? 'No run of ' + job + ' yet.' : 'No job has run yet.' }));
      return;
    }
    var rows = body.runs.map(function (r) {
      return [el('a', { href: 'qf_history.htm?run=' + r.id, text: String(r.id) }), r.job, r.started_by,
        r.started_at, r.ended_at || '(running)', result(r), r.replicas.join(' ')];
    });
    main.appendChild(zov.table(['Run', 'Job', 'Started by', 'Started', 'Ended', 'Result', 'Replicas'], rows,
      'grid history'));
  }

  function showRun(body) {
    var r = body.run;
    function text(t) { return el('span', { text: t }); }
    main.appendChild(zov.facts([['Job', text(r.job)], ['Started by', text(r.started_by)], ['Started', text(r.started_at)],
      ['Ended', text(r.ended_at || '(running)')], ['Result', result(r)],
      ['Replicas', text(r.replicas.join(' ') || '(none)')]]));
    var rows = r.lines.map(function (l) {
      return [String(l.number), l.line, l.started_at, l.ended_at, l.answer || 'done'];
    });
    main.appendChild(zov.table(['Line', 'Command', 'Started', 'Ended', 'Answer'], rows, 'grid run-lines'));
    main.appendChild(el('p', {}, el('a', { href: 'qf_history.htm', text: 'All runs' })));
  }

  if (run) {
    get('runs/' + encodeURIComponent(run), showRun);
  } else {
    var job = params.get('job');
    get('runs?limit=200' + (job ? '&job=' + encodeURIComponent(job) : ''), showList);
  }
}
