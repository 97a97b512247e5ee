// The start page (qf_san_view.htm): the storage units, the SAN and the jobs.
'use strict';

(function () {
  var el = zov.el;
  var main = zov.frame('Storage, SAN and jobs');

  function refreshButton(what, label) {
    return el('form', { method: 'get', action: 'qf_san_view.htm', cls: 'inline' },
      el('button', { type: 'submit', name: 'refresh', value: what, text: label }));
  }

  var title = el('h2', { text: 'Storage: ' + (subsys[0] || 'no subsystem') });
  // The page shows the last complete storage picture, also while a refresh
  // builds the next one: it says when that picture was taken.
  if (storage_taken) {
    title.appendChild(el('span', { cls: 'taken', id: 'storage-taken',
      text: 'as of ' + storage_taken + (in_refresh === 'true' ? ' (a refresh is running)' : '') }));
  }
  main.appendChild(title);
  main.appendChild(el('div', { cls: 'toolbar' }, refreshButton('stor', 'Refresh storage'),
    el('span', { text: ' firmware support: ' + cspp })));
  var units = [];
  for (var i = 0; i < subsys1_unit_members.length; i++) {
    var u = zov.unitRow(subsys1_unit_members[i], subsys1_state_access[i], subsys1_clone_snap_peer[i]);
    units.push([u.name, u.type, u.size, u.container, u.members, zov.rich(u.access),
      zov.verdict(u.clone), zov.verdict(u.snapshot), zov.verdict(u.peer)]);
  }
  if (units.length) {
    main.appendChild(zov.table(['Unit', 'Type', 'Size', 'Container', 'Members', 'State and access',
      'Clone', 'Snapshot', 'Peer'], units, 'grid storage'));
  } else {
    main.appendChild(el('p', { text: 'No storage units known.' }));
  }

  main.appendChild(el('h2', { text: 'SAN' }));
  main.appendChild(el('div', { cls: 'toolbar' }, refreshButton('san', 'Refresh SAN')));
  var nodes = [];
  for (var n = 0; n < subsys1_node.length; n++) nodes.push([subsys1_node[n], subsys1_wwid[n].split(',').join(', ')]);
  if (nodes.length) main.appendChild(zov.table(['Node', 'Units it can reach'], nodes, 'grid san'));
  else main.appendChild(el('p', { text: 'No node connections known.' }));

  main.appendChild(el('h2', { text: 'Jobs' }));
  main.appendChild(el('div', { cls: 'toolbar' }, refreshButton('job', 'Refresh jobs'),
    el('a', { href: 'qf_new_job.htm?subsys1=create', id: 'new-job', text: 'New job' })));
  var jobs = [];
  for (var j = 0; j < job_name.length; j++) {
    var name = job_name[j];
    var buttons = el('span', {}, zov.jobButton('qf_job.htm', name, 'Detail'),
      zov.jobButton('qf_job.htm', name, 'Execute'), zov.jobButton('qf_san_view.htm', name, 'Validate'),
      zov.jobButton('qf_job.htm', name, 'Delete'));
    jobs.push([name, job_owner[j], job_created[j], zov.el('span', { cls: 'validity', text: job_valid[j] }),
      zov.rich(job_summary[j]), buttons]);
  }
  if (jobs.length) main.appendChild(zov.table(['Job', 'Owner', 'Created', 'Valid', 'Summary', ''], jobs, 'grid jobs'));
  else main.appendChild(el('p', { text: 'No jobs yet.' }));
})();
