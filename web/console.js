// Shared by every console page: the arrays that the page variables fill,
// the navigation tree, and helpers that build the page from those texts.
// Texts always go into the page as text nodes; the few pieces of markup
// the service writes on purpose are read here, never handed to the browser
// as HTML.
'use strict';

var zov_notes = [];
var action_notice = '';
var subsys = [];
var subsys1_unit_members = [], subsys1_state_access = [], subsys1_clone_snap_peer = [];
var subsys1_node = [], subsys1_ip = [], subsys1_wwid = [];
var job_created = [], job_name = [], job_owner = [], job_valid = [], job_summary = [];
var select_clone_units = [];
var unit_name = [], drive_letter = [], state = [];

// ---- the navigation tree (ftdata.js calls these) ----
function gFld(text, link) { return { text: text, link: link, kids: [] }; }
function gLnk(text, link) { return { text: text, link: link }; }
function insFld(parent, folder) { parent.kids.push(folder); return folder; }
function insDoc(parent, doc) { parent.kids.push(doc); return doc; }
function toPEWD() { window.location.href = '/'; }
var fT = null;

var zov = (function () {
  function el(tag, attrs) {
    var node = document.createElement(tag);
    if (attrs) {
      Object.keys(attrs).forEach(function (key) {
        if (key === 'text') node.textContent = attrs[key];
        else if (key === 'cls') node.className = attrs[key];
        else node.setAttribute(key, attrs[key]);
      });
    }
    for (var i = 2; i < arguments.length; i++) {
      var child = arguments[i];
      if (child === null || child === undefined) continue;
      node.appendChild(typeof child === 'string' ? document.createTextNode(child) : child);
    }
    return node;
  }

  var redFont = /\s*<font color=["']#FF0000["'] face=["']Arial["']>([\s\S]*?)<\/font>/;

  // A text that may hold "<br>" line breaks and the red <font> of a
  // refusal: everything else of it is shown as it stands.
  function rich(text) {
    var span = el('span');
    text = String(text === undefined ? '' : text);
    var parts = text.split(redFont);
    for (var i = 0; i < parts.length; i++) {
      if (i % 2 === 1) { span.appendChild(el('span', { cls: 'refusal', text: parts[i] })); continue; }
      var lines = parts[i].split('<br>');
      for (var j = 0; j < lines.length; j++) {
        if (j > 0) span.appendChild(el('br'));
        if (lines[j] !== '') span.appendChild(document.createTextNode(lines[j]));
      }
    }
    return span;
  }

  // The name part and the refusal part of sel_job_name.
  function splitRefusal(text) {
    var match = redFont.exec(text || '');
    if (!match) return { name: text || '', refusal: '' };
    return { name: text.slice(0, match.index), refusal: match[1] };
  }

  // "<option>host1 <option>host2 " -> ["host1", "host2"]
  function options(text) {
    return String(text || '').split('<option>').map(function (s) { return s.trim(); })
      .filter(function (s) { return s !== ''; });
  }

  function safeLink(link) {
    if (!link) return '';
    if (link === 'javascript:onClick=toPEWD()') return '/';
    if (/^https?:\/\//i.test(link)) return link;
    if (/^[A-Za-z0-9_.\/-]+(\?[A-Za-z0-9_=&.-]*)?$/.test(link) && link.indexOf('..') < 0) return link;
    return '';
  }

  function drawTree(into) {
    if (!fT || !into) return;
    function item(node, depth) {
      var text = String(node.text).replace(/<[^>]*>/g, '');
      var href = safeLink(node.link);
      var label = href ? el('a', { href: href, text: text }) : el('span', { text: text });
      var li = el('li', { cls: node.kids ? 'folder' : 'doc' }, label);
      if (node.kids && node.kids.length) {
        var ul = el('ul');
        node.kids.forEach(function (kid) { ul.appendChild(item(kid, depth + 1)); });
        li.appendChild(ul);
      }
      return li;
    }
    into.appendChild(el('ul', { cls: 'tree' }, item(fT, 0)));
  }

  function notes(into) {
    zov_notes.forEach(function (note) { into.appendChild(el('p', { cls: 'note' }, rich(note))); });
  }

  // The frame of every page: the banner, the tree, the page's own part.
  function frame(title) {
    var tree = el('nav', { id: 'tree' });
    var logout = el('form', { method: 'post', action: 'logout', cls: 'logout' },
      el('button', { type: 'submit', text: 'Log out' }));
    var header = el('header', {},
      el('div', { cls: 'brand' }, el('a', { href: 'qf_san_view.htm', text: 'ZOV' }),
        el('span', { text: ' web-based volume replication with job linking: backups, system updates, data testing and more' })),
      el('a', { href: 'qf_history.htm', id: 'history-link', cls: 'history-link', text: 'Run history' }),
      logout);
    var main = el('main', { id: 'main' }, el('h1', { text: title }));
    document.body.appendChild(header);
    document.body.appendChild(el('div', { cls: 'layout' }, tree, main));
    drawTree(tree);
    // What the service said about the action this page's request asked for.
    if (action_notice) main.appendChild(el('p', { id: 'notice', cls: 'note' }, rich(action_notice)));
    notes(main);
    return main;
  }

  function table(headers, rows, cls) {
    var head = el('tr');
    headers.forEach(function (h) { head.appendChild(el('th', { text: h })); });
    var body = el('tbody');
    rows.forEach(function (cells) {
      var tr = el('tr');
      cells.forEach(function (cell) {
        tr.appendChild(el('td', {}, typeof cell === 'string' ? document.createTextNode(cell) : cell));
      });
      body.appendChild(tr);
    });
    return el('table', { cls: cls || 'grid' }, el('thead', {}, head), body);
  }

  // A GET form with one button: the job list's Detail, Execute, ... The
  // button's name is the job, its value the action.
  function jobButton(page, job, action) {
    return el('form', { method: 'get', action: page, cls: 'inline' },
      el('button', { type: 'submit', name: job, value: action, text: action }));
  }

  // One storage view unit from its three array texts.
  function unitRow(members, access, methods) {
    var m = String(members || '');
    var under = m.indexOf('_');
    var name = under < 0 ? m : m.slice(0, under);
    var parts = (under < 0 ? '' : m.slice(under + 1)).split(' - ');
    var container = parts[2] || '';
    var cu = container.indexOf('_');
    var replication = String(methods || '').split('_');
    return {
      name: name, type: parts[0] || '', size: parts[1] || '',
      container: cu < 0 ? container : container.slice(0, cu),
      members: (cu < 0 ? '' : container.slice(cu + 1)).replace(/,$/, '').split(',').join(', '),
      access: access || '',
      clone: replication[0] || '', snapshot: replication[1] || '', peer: replication[2] || ''
    };
  }

  function verdict(text) {
    return el('span', { cls: text === 'yes' ? 'yes' : 'no', text: text });
  }

  function jobRow(name) {
    var i = job_name.indexOf(name);
    if (i < 0) return null;
    return { created: job_created[i], owner: job_owner[i], valid: job_valid[i], summary: job_summary[i] };
  }

  // A definition list of label/value pairs.
  function facts(pairs) {
    var dl = el('dl', { cls: 'facts' });
    pairs.forEach(function (p) {
      dl.appendChild(el('dt', { text: p[0] }));
      dl.appendChild(el('dd', {}, typeof p[1] === 'string' ? rich(p[1]) : p[1]));
    });
    return dl;
  }

  return {
    el: el, rich: rich, splitRefusal: splitRefusal, options: options, frame: frame, table: table,
    jobButton: jobButton, unitRow: unitRow, verdict: verdict, jobRow: jobRow, facts: facts
  };
})();
