// The page: its language, the hash routes and the live changes from the
// console's event stream. Every (re)open of the stream fetches what is shown
// again, so nothing is missed while it was away; there is no polling loop.

import { getJson, eventsUrl } from './api.js';
import { h, clear } from './dom.js';
import { t, initLanguage, setLanguage, languages, language } from './i18n.js';
import { liveStrip } from './live.js';
import { readerView } from './reader.js';
import { readersView, tagsView, tagView, historyView } from './views.js';

const $ = (id) => document.getElementById(id);
const main = $('main');
const status = $('status');
const conn = $('conn');

// A message in the status line (an aria-live region) or in `where`.
function say(text, kind = 'info', where = status, code = '') {
  where.textContent = text;
  where.dataset.kind = kind;
  where.dataset.status = code;
}

// The readers as last fetched; the views and the history's filter use them.
const store = {
  readers: [],
  async loadReaders() {
    const { readers } = await getJson('/api/readers');
    this.readers = readers || [];
    return this.readers;
  },
};

const views = {
  '': readersView(store),
  reader: readerView(say),
  tags: tagsView(),
  tag: tagView(),
  history: historyView(store, say),
};

// '#/reader/KT000007' -> {name: 'reader', arg: 'KT000007', params}
function parseRoute() {
  const raw = location.hash.replace(/^#\/?/, '');
  const [path, query] = raw.split('?');
  const [name = '', arg = ''] = path.split('/');
  return { name: name in views ? name : '', arg: decodeURIComponent(arg), params: new URLSearchParams(query || '') };
}

let generation = 0;
let current = null;

async function route() {
  const mine = ++generation;
  const r = parseRoute();
  current = views[r.name];
  document.querySelectorAll('nav a').forEach((a) => {
    const on = a.dataset.route === r.name || (a.dataset.route === '' && r.name === 'reader') || (a.dataset.route === 'tags' && r.name === 'tag');
    if (on) a.setAttribute('aria-current', 'page'); else a.removeAttribute('aria-current');
  });
  if (!main.firstElementChild) clear(main, h('p', { class: 'muted' }, t('loading')));
  try {
    await current.render(main, r, () => mine === generation);
    if (mine === generation && status.dataset.kind === 'error') say('');
  } catch (e) {
    if (mine !== generation) return;
    const text = e.status === 404 ? t(r.name === 'tag' ? 'unknownTag' : 'unknownReader', r.arg)
      : e.status ? `${e.message} (${t('httpError', e.status, e.path)})` : t('netError', e.message);
    clear(main, h('p', { class: 'error', role: 'alert' }, text));
  }
}

function applyTexts() {
  document.title = t('title');
  document.querySelectorAll('[data-t]').forEach((el) => { el.textContent = t(el.dataset.t); });
}

function languageSelector() {
  const sel = $('language');
  clear(sel, languages().map((l) => h('option', { value: l.code, lang: l.code, selected: l.code === language() }, l.label)));
  sel.addEventListener('change', () => {
    setLanguage(sel.value);
    applyTexts();
    live.redraw();
    conn.textContent = t(conn.dataset.t || 'liveLost');
    route();
  });
}

// The event stream. EventSource reconnects by itself after a dropped
// connection; when it gives up (the console answered with an error), a new
// one is opened after a pause that grows to a minute.
let source = null;
let pause = 1000;
let routed = false;  // the view has been drawn once
function connect() {
  source = new EventSource(eventsUrl());
  source.onopen = () => {
    pause = 1000;
    routed = true;
    conn.dataset.t = 'liveOpen';
    conn.textContent = t('liveOpen');
    conn.dataset.kind = 'ok';
    route();
  };
  source.onerror = () => {
    conn.dataset.t = 'liveLost';
    conn.textContent = t('liveLost');
    conn.dataset.kind = 'error';
    if (!routed) { routed = true; route(); }
    if (source.readyState === EventSource.CLOSED) {
      setTimeout(connect, pause);
      pause = Math.min(pause * 2, 60000);
    }
  };
  for (const type of ['arrive', 'leave', 'reader', 'tag', 'state']) {
    source.addEventListener(type, (e) => {
      let data;
      try { data = JSON.parse(e.data); } catch (err) { return; }
      if (type === 'arrive' || type === 'leave') live.add(type, data);
      if (current && current.onEvent) current.onEvent(type, data);
      if (current && current.needsRender) { current.needsRender = false; route(); }
    });
  }
}

initLanguage();
applyTexts();
const live = liveStrip($('live'));
live.redraw();
languageSelector();
window.addEventListener('hashchange', route);
// The view is drawn when the stream opens, so that its data and the changes
// that follow join without a gap; a stream slow to open does not hold the
// page back for long.
connect();
setTimeout(() => { if (!routed) { routed = true; route(); } }, 1500);
