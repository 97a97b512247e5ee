// The job form, shown by the new-job page and again by the save page when
// the service refused the entries. `values` prefills it.
'use strict';

function zovJobForm(into, values) {
  var el = zov.el;
  // What the service keeps no page variable of (the owner, the wait
  // choices) comes back from this tab's last Save when that was refused.
  var kept = values.refusal ? JSON.parse(sessionStorage.getItem('zov_form') || '{}') : {};
  var form = el('form', { method: 'post', action: 'qf_save.htm', cls: 'job', id: 'job-form' });

  function field(label, input, extra) {
    form.appendChild(el('label', { cls: 'field', 'for': input.id, text: label }));
    form.appendChild(input);
    if (extra) form.appendChild(extra);
  }
  function text(id, name, value, placeholder) {
    var input = el('input', { type: 'text', id: id, name: name, placeholder: placeholder });
    if (value && value !== 'None') input.value = value;
    return input;
  }
  function waitBox(name, checked) {
    var box = el('input', { type: 'checkbox', name: name, value: 'wait', id: name });
    box.checked = name in kept ? !!kept[name] : !!checked;
    return el('label', { cls: 'wait' }, box, ' wait for it to finish');
  }
  function select(id, name, first, hosts, chosen) {
    var s = el('select', { id: id, name: name });
    s.appendChild(el('option', { value: first, text: first }));
    hosts.forEach(function (h) {
      var o = el('option', { value: h, text: h });
      if (h === chosen) o.selected = true;
      s.appendChild(o);
    });
    return s;
  }

  var name = text('job_name', 'job_name', values.name, 'Specify a Job Name Here');
  field('Job name', name, values.refusal ? el('span', { cls: 'refusal', id: 'refusal', text: values.refusal }) : null);

  form.appendChild(el('label', { cls: 'field', text: 'Units to replicate' }));
  var units = el('div', { cls: 'units', id: 'units' });
  var chosen = ' ' + (values.units || '') + ' ';
  select_clone_units.forEach(function (word, i) {
    var unit = String(word).trim();
    var box = el('input', { type: 'checkbox', name: 'clone_units', value: unit, id: 'unit' + i });
    var bare = unit.replace(/\(.*$/, '');
    box.checked = chosen.indexOf(' ' + unit + ' ') >= 0 || chosen.indexOf(' ' + bare + ' ') >= 0;
    units.appendChild(el('label', {}, box, ' ' + unit));
  });
  if (!select_clone_units.length) units.appendChild(el('span', { text: 'No unit can be replicated now.' }));
  form.appendChild(units);

  form.appendChild(el('label', { cls: 'field', text: 'Method' }));
  var methods = el('div', { cls: 'choice' });
  var method = values.method || sessionStorage.getItem('zov_method') || '';
  [['clone', 'Clone'], ['snap', 'Snapshot'], ['peer', 'Peer-to-peer']].forEach(function (m) {
    var radio = el('input', { type: 'radio', name: 'clone_snap_peer', value: m[0], id: 'method_' + m[0] });
    radio.checked = method === m[0];
    methods.appendChild(el('label', {}, radio, ' ' + m[1]));
  });
  form.appendChild(methods);

  var hosts = zov.options(values.hosts);
  field('Application server', select('sel_server_name', 'sel_server_name', 'none', hosts, values.source));
  field('Command before the split (suspends the application)', text('pre_file', 'pre_file', values.pre, 'Path and File Name'),
    waitBox('pre_file_return', true));
  field('Command after the split (resumes the application)', text('post_file', 'post_file', values.post, 'Path and File Name'),
    waitBox('post_file_return', true));
  field('Mount the replicas on', select('mount_on', 'mount_on', 'None', hosts, values.mount));
  field('Drive letters (one per unit, e.g. E: F:)', text('dl', 'dl', values.letters, 'Drive Letters OR Mount Points'));
  field('Backup command on the mount host', text('backup_launch', 'backup_launch', values.backup, 'Path and File Name'),
    waitBox('backup_return', false));
  field('Owner', text('owner', 'owner', values.owner || kept.owner, 'Job Owner'));

  form.appendChild(el('div', { cls: 'actions' }, el('button', { type: 'submit', cls: 'primary', id: 'save', text: 'Save' }),
    ' ', el('a', { href: 'qf_san_view.htm', text: 'Cancel' })));
  // An empty entry goes as the form's hint text, which the service reads
  // as "not given" (an empty job name is then refused as missing).
  var hints = { job_name: 'Specify a Job Name Here', owner: 'Job Owner', dl: 'Drive Letters OR Mount Points',
    pre_file: 'Path and File Name', post_file: 'Path and File Name', backup_launch: 'Path and File Name' };
  form.addEventListener('submit', function () {
    var entries = { owner: form.querySelector('#owner').value };
    ['pre_file_return', 'post_file_return', 'backup_return'].forEach(function (id) {
      entries[id] = form.querySelector('#' + id).checked;
    });
    sessionStorage.setItem('zov_form', JSON.stringify(entries));
    Object.keys(hints).forEach(function (id) {
      var input = form.querySelector('#' + id);
      if (input && input.value.trim() === '') input.value = hints[id];
    });
    var picked = form.querySelector('input[name=clone_snap_peer]:checked');
    if (picked) sessionStorage.setItem('zov_method', picked.value);
  });
  into.appendChild(form);
}
