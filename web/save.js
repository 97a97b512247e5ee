// The Save page (qf_save.htm): the confirmation of a Save, or the form
// back with its refusal.
'use strict';

(function () {
  var el = zov.el;
  var parts = zov.splitRefusal(sel_job_name);
  // The Save was not taken (a job runs, or the user may not save): there
  // is nothing to confirm.
  if (action_notice) {
    var refused = zov.frame('Job not saved');
    refused.appendChild(el('p', {}, el('a', { href: 'qf_san_view.htm', text: 'Back to the job list' })));
    return;
  }
  if (parts.refusal) {
    var main = zov.frame('Job not saved');
    job.name = parts.name.trim();
    job.refusal = parts.refusal;
    main.appendChild(el('p', { text: 'The entries were refused; mend them and save again.' }));
    zovJobForm(main, job);
    return;
  }
  var page = zov.frame('Save job ' + parts.name);
  page.appendChild(zov.facts([
    ['Job', el('span', { id: 'job-name', text: parts.name })], ['Units', job.units], ['Application server', job.source],
    ['Before the split', job.preShown], ['After the split', job.postShown], ['Mount on', job.mount],
    ['Drive letters', job.letters], ['Backup command', job.backup]]));
  var confirm = el('form', { method: 'post', action: 'qf_san_view.htm', cls: 'actions' },
    el('button', { type: 'submit', cls: 'primary', name: 'save_conf', value: 'Save', id: 'confirm-save', text: 'Save job' }),
    ' ', el('a', { href: 'qf_san_view.htm', text: 'Cancel' }),
    el('input', { type: 'hidden', name: 'confirm_job', value: parts.name }));
  page.appendChild(el('p', { text: 'Saving writes the job\'s script and its undo job.' }));
  page.appendChild(confirm);
})();
