// The new-job form (qf_new_job.htm).
'use strict';

(function () {
  var main = zov.frame('New job');
  sessionStorage.removeItem('zov_method');
  sessionStorage.removeItem('zov_form');
  main.appendChild(zov.el('p', { text: 'Choose the units, the method, where the replicas are mounted and what runs around the split. ' +
    'Firmware support: ' + cspp + '.' }));
  zovJobForm(main, { hosts: mount_hosts });
})();
