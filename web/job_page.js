// The pages about one saved job (detail, execute, delete): the job's fields
// as the service loaded them, and its row of the job list.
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
