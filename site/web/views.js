// The views of the hash routes other than a reader's: the readers, the tags
// and their search, a tag, and the history. Each view is an object with
// render(main, route, alive) and, where live changes concern it, onEvent().

import { getJson, csvUrl } from './api.js';
import { h, clear, table, readerLink, tagLink } from './dom.js';
import { timeEl, dwell, num, fieldToIso, localTime } from './format.js';
import { t } from './i18n.js';

// Runs fn once, `ms` after the first of a burst of calls: a stream of events
// gives a fetch every `ms` at most, and a steady stream cannot postpone it
// for ever. fn reads its inputs when it runs, so the latest call counts.
export function coalesce(fn, ms) {
  let timer = null;
  const c = () => { if (timer === null) timer = setTimeout(() => { timer = null; fn(); }, ms); };
  c.cancel = () => { clearTimeout(timer); timer = null; };
  return c;
}

export const badge = (r) =>
  h('span', { class: `badge ${r.online ? 'on' : 'off'}`, 'data-state': r.state || '' }, t(r.state || (r.online ? 'online' : 'offline')));

const waiting = (w) => `${num(w && w.disk)} / ${num(w && w.memory)}`;

function readerRow(r) {
  const open = () => { location.hash = `#/reader/${encodeURIComponent(r.reader)}`; };
  return h('tr', { 'data-reader': r.reader, class: 'link-row', onclick: (e) => { if (!e.target.closest('a')) open(); } },
    h('th', { scope: 'row' }, readerLink(r.reader)),
    h('td', {}, badge(r)),
    h('td', { class: 'wrap' }, r.device || '–'),
    h('td', {}, r.speed || '–'),
    h('td', { class: 'n' }, num(r.reads_per_s, 1)),
    h('td', { class: 'n' }, waiting(r.waiting)),
    h('td', {}, timeEl(r.last_read)),
    h('td', { class: 'n', 'data-present': r.present ?? 0 }, num(r.present)));
}

export function readersView(store) {
  let tbody = null;
  return {
    async render(main, route, alive) {
      const readers = await store.loadReaders();
      if (!alive()) return;
      const rows = readers.map(readerRow);
      const tbl = table([t('reader'), t('state'), t('device'), t('speed'), t('readsPerS'), t('waiting'), t('lastRead'), t('tagsPresent')],
        rows, { id: 'readers' });
      tbody = tbl.querySelector('tbody');
      clear(main, h('h2', {}, t('navReaders')), readers.length ? tbl : h('p', { class: 'empty' }, t('noReaders')));
    },
    onEvent(type, data) {
      if (type !== 'reader' || !tbody) return;
      const row = readerRow(data);
      const old = tbody.querySelector(`tr[data-reader="${CSS.escape(data.reader)}"]`);
      if (old) old.replaceWith(row);
      else this.needsRender = true;
    },
  };
}

export function visitsTable(visits, { showReader = true, showTag = true } = {}) {
  if (!visits || !visits.length) return h('p', { class: 'empty' }, t('noVisits'));
  const head = [showTag && t('tag'), showTag && t('name'), showReader && t('reader'), t('arrived'), t('left'), t('dwell'), t('readsTotal')].filter(Boolean);
  const rows = visits.map((v) => h('tr', { 'data-tag': v.tag, 'data-reader': v.reader, 'data-left': v.left || '' },
    showTag && h('td', {}, tagLink(v.tag)),
    showTag && h('td', {}, v.name || ''),
    showReader && h('td', {}, readerLink(v.reader)),
    h('td', {}, timeEl(v.arrived)),
    h('td', {}, v.left ? timeEl(v.left) : h('span', { class: 'badge on' }, t('present'))),
    h('td', { class: 'n' }, dwell(v.dwell_s)),
    h('td', { class: 'n' }, num(v.reads))));
  return table(head, rows, { class: 'visits' });
}

function tagRow(tg) {
  return h('tr', { 'data-tag': tg.tag, 'data-reader': tg.reader || '' },
    h('th', { scope: 'row' }, tagLink(tg.tag)),
    h('td', {}, tg.name || ''),
    h('td', {}, tg.reader ? readerLink(tg.reader) : h('span', { class: 'muted' }, t('gone'))),
    h('td', {}, timeEl(tg.since)));
}

export function tagsView() {
  let q = '';
  let results = null;
  let seq = 0;
  const search = async () => {
    const mine = ++seq;
    const { tags } = await getJson('/api/tags', { q });
    if (mine !== seq || !results) return;
    clear(results, tags.length
      ? table([t('tag'), t('name'), t('nowAt'), t('since')], tags.map(tagRow), { id: 'tags' })
      : h('p', { class: 'empty' }, t('noTags')));
  };
  const later = coalesce(() => search().catch(() => {}), 250);
  return {
    async render(main, route, alive) {
      q = route.params.get('q') || q;
      const input = h('input', { id: 'q', type: 'search', value: q, autocomplete: 'off', spellcheck: 'false',
        oninput: (e) => { q = e.target.value.trim(); later(); } });
      results = h('div', { id: 'tag-results' }, h('p', { class: 'muted' }, t('loading')));
      clear(main, h('h2', {}, t('navTags')),
        h('form', { class: 'filters', role: 'search', onsubmit: (e) => { e.preventDefault(); later.cancel(); search(); } },
          h('label', { for: 'q' }, t('search')), input),
        results);
      if (alive()) await search();
    },
    onEvent(type) { if (type === 'tag') later(); },
  };
}

export function tagView() {
  let refetch = null;
  let tag = '';
  return {
    async render(main, route, alive) {
      tag = route.arg;
      const draw = async () => {
        const tg = await getJson(`/api/tags/${encodeURIComponent(tag)}`);
        if (!alive()) return;
        const at = (tg.present_at || []).map((p) => h('li', { 'data-reader': p.reader }, readerLink(p.reader), ' ', timeEl(p.since)));
        clear(main,
          h('h2', {}, t('tag'), ' ', h('span', { class: 'mono' }, tg.tag), tg.name ? ` — ${tg.name}` : ''),
          h('dl', { class: 'facts' },
            h('dt', {}, t('nowAt')),
            h('dd', { id: 'now-at', 'data-reader': tg.reader || '' }, tg.reader ? readerLink(tg.reader) : t('nowhere')),
            h('dt', {}, t('since')), h('dd', {}, timeEl(tg.since)),
            at.length > 1 ? [h('dt', {}, t('presentAt')), h('dd', {}, h('ul', { class: 'plain' }, at))] : null),
          h('h3', {}, t('moves')),
          movesTable(tg.moves),
          h('h3', {}, t('visits')),
          visitsTable(tg.visits, { showTag: false }));
      };
      refetch = coalesce(() => draw().catch(() => {}), 300);
      await draw();
    },
    onEvent(type, data) {
      if (refetch && data && data.tag === tag && ['tag', 'arrive', 'leave'].includes(type)) refetch();
    },
  };
}

function movesTable(moves) {
  if (!moves || !moves.length) return h('p', { class: 'empty' }, t('noMoves'));
  return table([t('time'), t('from'), t('to')], moves.map((m) => h('tr', { 'data-from': m.from || '', 'data-to': m.to },
    h('td', {}, timeEl(m.time)),
    h('td', {}, m.from ? readerLink(m.from) : '–'),
    h('td', {}, readerLink(m.to)))), { id: 'moves' });
}

// The history's filters live in the route (#/history?tag=..&reader=..), so a
// query can be linked and reloaded.
const FILTERS = ['tag', 'reader', 'from', 'to', 'limit'];

// An ISO time as the value of a datetime-local field (the browser's zone).
const isoToField = (iso) => (iso ? localTime(iso).replace(' ', 'T') : '');

export function historyView(store, say) {
  return {
    async render(main, route, alive) {
      const f = Object.fromEntries(FILTERS.map((k) => [k, route.params.get(k) || '']));
      const readers = await store.loadReaders().catch(() => []);
      if (!alive()) return;
      const field = (id, label, input) => h('div', { class: 'field' }, h('label', { for: `h-${id}` }, label), input);
      const form = h('form', { class: 'filters', id: 'history-filters', onsubmit: (e) => { e.preventDefault(); submit(form); } },
        field('tag', t('tag'), h('input', { id: 'h-tag', name: 'tag', value: f.tag, autocomplete: 'off' })),
        field('reader', t('reader'), h('select', { id: 'h-reader', name: 'reader' },
          h('option', { value: '' }, '—'),
          readers.map((r) => h('option', { value: r.reader, selected: r.reader === f.reader }, r.reader)))),
        field('from', t('from'), h('input', { id: 'h-from', name: 'from', type: 'datetime-local', step: '1', value: isoToField(f.from) })),
        field('to', t('to'), h('input', { id: 'h-to', name: 'to', type: 'datetime-local', step: '1', value: isoToField(f.to) })),
        field('limit', t('limit'), h('input', { id: 'h-limit', name: 'limit', type: 'number', min: '1', max: '10000', value: f.limit || '500' })),
        h('button', { type: 'submit' }, t('show')));
      const filters = { tag: f.tag, reader: f.reader, from: f.from, to: f.to, limit: f.limit };
      const { visits } = await getJson('/api/visits', filters);
      if (!alive()) return;
      clear(main, h('h2', {}, t('navHistory')), form,
        h('p', { class: 'muted' }, t('historyHint'), ' ',
          h('a', { id: 'csv', href: csvUrl(filters), download: 'visits.csv' }, t('exportCsv'))),
        h('div', { id: 'history', 'data-query': route.params.toString() }, visitsTable(visits)));
    },
  };

  function submit(form) {
    const params = new URLSearchParams();
    for (const k of FILTERS) {
      const el = form.elements[k];
      let v = el.value.trim();
      if ((k === 'from' || k === 'to') && v) {
        const iso = fieldToIso(v);
        if (iso === null) { say(t('badTime', v), 'error'); el.focus(); return; }
        v = iso;
      }
      if (v && !(k === 'limit' && v === '500')) params.set(k, v);
    }
    const q = params.toString();
    location.hash = `#/history${q ? `?${q}` : ''}`;
  }
}
