// The page about one saved job (qf_job.htm), reached by the job list's
// Detail, Execute and Delete buttons: the job's fields as the service
// loaded them, its row of the job list and, for Execute and Delete, the
// confirmation. The button pressed is the query's value ("?stor1_pay=Delete").
'use strict';

function zovJobFacts(job) {
  var el = zov.el;
  var row = zov.jobRow(job.name) || {};
  return zov.facts([
    ['Job', el('span', { id: 'job-name', text: job.name })], ['Owner', row.owner || ''],
    ['Created', row.created || ''], ['Valid', row.valid || ''], ['Summary', row.summary || ''],
    ['Units', job.units], ['Application server', job.source], ['Before the split', job.pre],
    ['After the split', job.post], ['Mount on', job.mount], ['Drive letters', job.letters],
    ['Backup command', job.backup]]);
}

// The hidden field that names the job a confirmation page shows: the service
// refuses the confirmation when it has moved on to another job meanwhile.
function zovConfirmJob(name) {
  return zov.el('input', { type: 'hidden', name: 'confirm_job', value: name });
}

// Each view's title and, for a confirmation, where its form posts and the
// controls it holds besides the job's name.
var zovJobViews = {
  Detail: { title: 'Job ', page: 'ZOV - Job' },
  Execute: {
    title: 'Execute job ', page: 'ZOV - Execute job', action: 'qf_mon.htm',
    text: 'Executing runs the job script now; its progress shows on the monitor page.',
    // The confirmation is the first field's name; Cancel goes back and
    // leaves everything as it was.
    controls: function (el) {
      return [el('button', { type: 'submit', cls: 'primary', name: 'Execute', value: 'Execute Job', id: 'confirm-execute', text: 'Execute job' }), ' ',
        el('a', { href: 'qf_san_view.htm', id: 'cancel', text: 'Cancel' }),
        el('input', { type: 'hidden', name: 'exec', value: 'Execute Job' })];
    }
  },
  Delete: {
    title: 'Delete job ', page: 'ZOV - Delete job', action: 'qf_san_view.htm',
    text: 'Deleting removes the job file, its script, a parked script, the undo script and the undo job file.',
    controls: function (el) {
      return [el('button', { type: 'submit', cls: 'danger', name: 'delete_conf', value: 'Delete Job', id: 'confirm-delete', text: 'Delete job' }), ' ',
        el('a', { href: 'qf_san_view.htm', text: 'Cancel' })];
    }
  }
};

function zovJobPage(job, query) {
  var el = zov.el;
  var pressed = /=(Detail|Execute|Delete)$/.exec(String(query || ''));
  var view = zovJobViews[pressed ? pressed[1] : 'Detail'];
  document.title = view.page;
  var refused = view.controls && action_notice;
  var main = zov.frame(refused ? 'Not done' : view.title + job.name);
  if (!refused) main.appendChild(zovJobFacts(job));
  if (view.text && !refused) main.appendChild(el('p', { text: view.text }));
  // A refused Execute or Delete (the job has run, its undo is outstanding,
  // the user may not) offers no confirmation.
  if (view.controls && !action_notice) {
    var form = el('form', { method: 'post', action: view.action, cls: 'actions' });
    view.controls(el).concat([zovConfirmJob(job.name)]).forEach(function (c) {
      form.appendChild(typeof c === 'string' ? document.createTextNode(c) : c);
    });
    main.appendChild(form);
  }
  main.appendChild(el('p', {}, el('a', { href: 'qf_san_view.htm', text: 'Back to the job list' })));
}
