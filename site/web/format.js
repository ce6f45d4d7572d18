// Times, durations and numbers as the page shows them. Times arrive as ISO
// 8601 UTC texts and are shown in the browser's time zone; the UTC text stays
// in the element's title.

import { h } from './dom.js';
import { t } from './i18n.js';

const pad = (n, w = 2) => String(n).padStart(w, '0');

export function localTime(iso) {
  const d = new Date(iso);
  if (!iso || Number.isNaN(d.getTime())) return '';
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ` +
    `${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
}

export const timeEl = (iso) => (iso ? h('time', { datetime: iso, title: iso }, localTime(iso)) : '–');

// 12.3 s under a minute, then h:mm:ss.
export function dwell(seconds) {
  if (seconds === null || seconds === undefined || !Number.isFinite(Number(seconds))) return '–';
  const s = Number(seconds);
  if (s < 60) return `${s.toFixed(1)} s`;
  const whole = Math.round(s);
  return `${Math.floor(whole / 3600)}:${pad(Math.floor(whole / 60) % 60)}:${pad(whole % 60)}`;
}

export const num = (v, digits = 0) =>
  (v === null || v === undefined || !Number.isFinite(Number(v)) ? '–' : Number(v).toFixed(digits));

// A value of a datetime-local field (the browser's zone) as the API's UTC
// text; '' for an empty field, null for one that is not a time.
export function fieldToIso(value) {
  if (!value) return '';
  const d = new Date(value);
  return Number.isNaN(d.getTime()) ? null : d.toISOString();
}

export const stateText = (state) => t(state || 'offline');
