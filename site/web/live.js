// The live strip: the latest arrives and leaves, newest first. It keeps at
// most LIMIT of them, so a page left open for days holds a bounded list.

import { h, clear, readerLink, tagLink } from './dom.js';
import { timeEl, dwell } from './format.js';
import { t } from './i18n.js';

export const LIMIT = 200;

export function liveStrip(list) {
  const events = [];  // newest first, at most LIMIT

  const item = (type, v) => h('li', { class: type, 'data-event': type, 'data-tag': v.tag, 'data-reader': v.reader },
    timeEl(type === 'leave' ? (v.left || v.time) : (v.arrived || v.time)), ' ',
    h('span', { class: `badge ${type === 'arrive' ? 'on' : 'off'}` }, t(type)), ' ',
    tagLink(v.tag), v.name ? h('span', { class: 'name' }, ` ${v.name}`) : null, ' ',
    type === 'arrive' ? '→ ' : '← ', readerLink(v.reader),
    type === 'leave' ? h('span', { class: 'muted' }, ` ${t('dwell')} ${dwell(v.dwell_s)}`) : null);

  const empty = () => h('li', { class: 'empty' }, t('liveEmpty'));

  return {
    add(type, v) {
      if (!v || !v.tag) return;
      events.unshift([type, v]);
      if (list.firstElementChild?.classList.contains('empty')) list.replaceChildren();
      list.prepend(item(type, v));
      while (events.length > LIMIT) { events.pop(); list.lastElementChild?.remove(); }
    },
    redraw() {
      clear(list, events.length ? events.map(([type, v]) => item(type, v)) : empty());
    },
  };
}
