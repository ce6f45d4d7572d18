// A reader's view: its status, its settings as controls and its recent
// visits. Each change of a control is one request to the reader's bridge;
// the control keeps its old value until the bridge answers "done", and the
// response's sentence is shown beside the controls.

import { getJson, request } from './api.js';
import { h, clear } from './dom.js';
import { timeEl, num } from './format.js';
import { t } from './i18n.js';
import { badge, visitsTable, coalesce } from './views.js';

// The settings in the order the window lists them; each is drawn from the
// reader's ranges (a min/max or a list of choices).
const KEYS = ['reader_id', 'gain', 'address', 'frequency', 'channel', 'rssi_level', 'exciter_ids', 'speed'];
const READABLE = new Set(['rssi_level', 'exciter_ids']);

// Exciter IDs arrive as [12, 3456] or as the text "12 3456".
function exciterPair(v) {
  if (Array.isArray(v)) return [v[0], v[1]].map((x) => (x ?? '') === '' ? '' : String(x));
  const parts = String(v ?? '').match(/\d+/g) || [];
  return [parts[0] || '', parts[1] || ''];
}

const wholeIn = (text, r) => /^\d+$/.test(String(text).trim()) &&
  Number(text) >= (r.min ?? -Infinity) && Number(text) <= (r.max ?? Infinity);

function facts(r) {
  return [
    h('dt', {}, t('state')), h('dd', {}, badge(r)),
    h('dt', {}, t('device')), h('dd', {}, r.device || '–'),
    h('dt', {}, t('speed')), h('dd', {}, r.speed || '–'),
    h('dt', {}, t('readsPerS')), h('dd', {}, num(r.reads_per_s, 1)),
    h('dt', {}, t('readsTotal')), h('dd', {}, num(r.reads_total)),
    h('dt', {}, t('waiting')), h('dd', {}, `${num(r.waiting && r.waiting.disk)} / ${num(r.waiting && r.waiting.memory)}`),
    h('dt', {}, t('lastRead')), h('dd', {}, timeEl(r.last_read)),
    h('dt', {}, t('tagsPresent')), h('dd', { id: 'present-count' }, num(r.present)),
    r.zone ? [h('dt', {}, t('zone')), h('dd', {}, r.zone)] : null,
  ];
}

export function readerView(say) {
  let name = '';
  let factsEl = null;
  let visitsEl = null;
  let controls = new Map();  // key -> {set(value), busy}
  let refetchVisits = null;

  return {
    async render(main, route, alive) {
      name = route.arg;
      const r = await getJson(`/api/readers/${encodeURIComponent(name)}`);
      if (!alive()) return;
      controls = new Map();
      factsEl = h('dl', { class: 'facts', id: 'reader-facts' }, facts(r));
      visitsEl = h('div', { id: 'reader-visits' }, visitsTable(r.visits, { showReader: false }));
      const result = h('p', { id: 'result', class: 'result', role: 'status', 'aria-live': 'polite' });
      clear(main,
        h('h2', {}, t('reader'), ' ', h('span', { class: 'mono' }, r.reader)),
        factsEl,
        h('h3', {}, t('settings')),
        settingsForm(r, result),
        result,
        h('h3', {}, t('recentVisits')),
        visitsEl);
      refetchVisits = coalesce(async () => {
        try {
          const again = await getJson(`/api/readers/${encodeURIComponent(name)}`);
          if (alive()) clear(visitsEl, visitsTable(again.visits, { showReader: false }));
        } catch (e) { /* the next event or reconnect fetches again */ }
      }, 400);
    },
    onEvent(type, data) {
      if (!data || data.reader !== name) return;
      if (type === 'reader' && factsEl) clear(factsEl, facts(data));
      else if (type === 'state') { const c = controls.get(data.key); if (c && !c.busy) c.set(data.value); }
      else if ((type === 'arrive' || type === 'leave') && refetchVisits) refetchVisits();
    },
  };

  function settingsForm(r, result) {
    const ranges = r.ranges || {};
    const settings = r.settings || {};
    const enabled = r.control !== false;
    const keys = KEYS.filter((k) => k in ranges || k in settings);
    const form = h('form', { class: 'settings', id: 'settings', onsubmit: (e) => e.preventDefault() });
    const fs = h('fieldset', { disabled: !enabled });
    if (!enabled) {
      fs.append(h('p', { class: 'reason', id: 'control-reason' },
        r.control_reason ? t('controlOff', r.control_reason) : t('controlOffNoReason')));
    }
    // The speed the bridge reads at, until a request has set one.
    const valueOf = (key) => (key === 'speed' && settings.speed == null ? r.speed : settings[key]);
    for (const key of keys) fs.append(control(key, ranges[key] || {}, valueOf(key), result));
    fs.append(h('div', { class: 'row' },
      h('button', { type: 'button', id: 'reset', class: 'danger',
        onclick: (e) => send({ set: { reset: true } }, t('reset'), result, [e.currentTarget]) }, t('reset'))));
    form.append(fs);
    return form;
  }

  // One control row: its label, its input(s), its range, and a read button
  // for the settings the bridge can read back.
  function control(key, range, value, result) {
    const id = `set-${key}`;
    const c = { busy: false, old: value };
    let inputs;
    if (key === 'exciter_ids') {
      const pair = exciterPair(value);
      inputs = [0, 1].map((i) => h('input', { id: i ? `${id}-2` : id, type: 'number', inputmode: 'numeric',
        min: range.min ?? 0, max: range.max ?? 9999, value: pair[i], 'aria-label': `${t(key)} ${i + 1}` }));
      c.set = (v) => { const p = exciterPair(v); inputs.forEach((el, i) => { el.value = p[i]; }); c.old = v; };
    } else if (Array.isArray(range.choices)) {
      const known = range.choices.some((ch) => String(ch) === String(value));
      const sel = h('select', { id }, known ? null : h('option', { value: '', disabled: true, selected: true }, '–'),
        range.choices.map((ch) => h('option', { value: ch, selected: String(ch) === String(value) }, ch)));
      inputs = [sel];
      c.set = (v) => { sel.value = String(v ?? ''); c.old = v; };
    } else {
      inputs = [h('input', { id, type: 'number', inputmode: 'numeric', min: range.min, max: range.max, value: value ?? '' })];
      c.set = (v) => { inputs[0].value = v ?? ''; c.old = v; };
    }
    const change = () => {
      const bad = inputs.find((el) => el.tagName === 'INPUT' && !wholeIn(el.value, range));
      if (bad) {
        say(t('outOfRange', t(key), range.min ?? 0, range.max ?? ''), 'error', result);
        c.set(c.old);
        return;
      }
      const value = key === 'exciter_ids' ? inputs.map((el) => Number(el.value))
        : (inputs[0].tagName === 'SELECT' ? inputs[0].value : Number(inputs[0].value));
      c.busy = true;
      send({ set: { [key]: value } }, t(key), result, inputs).then((res) => {
        c.busy = false;
        if (res && res.ok) c.set(res.body[key] ?? value);
        else c.set(c.old);
      });
    };
    inputs.forEach((el) => el.addEventListener('change', change));
    controls.set(key, c);
    const hint = range.min !== undefined ? h('span', { class: 'muted' }, t('range', range.min, range.max)) : null;
    const read = READABLE.has(key)
      ? h('button', { type: 'button', class: 'small', id: `get-${key}`,
        onclick: (e) => send({ get: key }, t(key), result, [e.currentTarget]).then((res) => {
          if (res && res.ok && key in res.body) c.set(res.body[key]);
        }) }, t('readBack'))
      : null;
    return h('div', { class: 'row', 'data-key': key }, h('label', { for: id }, t(key)),
      h('span', { class: 'inputs' }, inputs), hint, read);
  }

  // Sends one request, the given elements disabled while it runs; shows the
  // response's sentence (or why there was none) and resolves to the result.
  async function send(payload, what, result, busyEls) {
    busyEls.forEach((el) => { el.disabled = true; });
    say(t('sending', what, name), 'busy', result);
    try {
      const res = await request(name, payload);
      const message = res.body.message || t('httpError', res.httpStatus, what);
      say(res.ok ? message : t('oldValueStays', message), res.ok ? 'ok' : 'error', result, res.body.status || String(res.httpStatus));
      return res;
    } catch (e) {
      say(t('netError', e.message), 'error', result, 'network');
      return null;
    } finally {
      busyEls.forEach((el) => { el.disabled = false; });
    }
  }
}
