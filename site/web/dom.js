// Small helpers to build the page's elements. Texts always go in as text
// nodes, so a tag name from the names file cannot become markup.

export function h(tag, attrs, ...children) {
  const el = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs || {})) {
    if (v === undefined || v === null || v === false) continue;
    if (k === 'class') el.className = v;
    else if (k.startsWith('on')) el.addEventListener(k.slice(2), v);
    else if (k in el && typeof v !== 'string') el[k] = v;
    else el.setAttribute(k, v === true ? '' : v);
  }
  append(el, children);
  return el;
}

function append(el, children) {
  for (const c of children.flat(Infinity)) {
    if (c === undefined || c === null || c === false) continue;
    el.append(c instanceof Node ? c : document.createTextNode(String(c)));
  }
}

export const clear = (el, ...children) => { el.replaceChildren(); append(el, children); return el; };

// A table in a wrapper that scrolls sideways when it is too wide; on a
// phone each row becomes a card whose cells carry their column's name
// (data-label, shown by the style sheet).
export function table(headers, rows, attrs) {
  for (const row of rows) {
    [...row.children].forEach((cell, i) => { if (headers[i]) cell.dataset.label = headers[i]; });
  }
  const a = { ...(attrs || {}) };
  a.class = `${a.class || ''} cards`.trim();
  return h('div', { class: 'scroll' },
    h('table', a,
      h('thead', {}, h('tr', {}, headers.map((x) => h('th', { scope: 'col' }, x)))),
      h('tbody', {}, rows)));
}

export const readerLink = (r) => h('a', { href: `#/reader/${encodeURIComponent(r)}`, class: 'reader' }, r);
export const tagLink = (tg) => h('a', { href: `#/tag/${encodeURIComponent(tg)}`, class: 'tag' }, tg);
