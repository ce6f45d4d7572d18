// The console's JSON API. Every URL is built on location.origin, which holds
// no user name or password even when the page was opened as
// http://user:password@host/ (a fetch of a URL with credentials is refused);
// the browser sends the login it keeps for the origin.

const url = (path, params) => {
  const u = new URL(path, location.origin);
  for (const [k, v] of Object.entries(params || {})) {
    if (v !== undefined && v !== null && v !== '') u.searchParams.set(k, v);
  }
  return u.href;
};

export class ApiError extends Error {
  constructor(status, path, body) {
    super(body && body.message ? body.message : (body && body.error) || `HTTP ${status}`);
    this.status = status;
    this.path = path;
    this.body = body || null;
  }
}

async function bodyOf(res) {
  try { return await res.json(); } catch (e) { return null; }
}

export async function getJson(path, params) {
  const res = await fetch(url(path, params), { headers: { Accept: 'application/json' }, cache: 'no-store' });
  const body = await bodyOf(res);
  if (!res.ok) throw new ApiError(res.status, path, body);
  return body;
}

// A request to a reader's bridge: the bridge's response object, or for a
// refusal (401, 403, 409, 504, ...) the console's object with its status.
// Resolves to {ok, status, body}; a network failure rejects.
export async function request(reader, payload) {
  const path = `/api/readers/${encodeURIComponent(reader)}/request`;
  const res = await fetch(url(path), {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Accept: 'application/json' },
    body: JSON.stringify(payload),
  });
  const body = (await bodyOf(res)) || {};
  return { ok: res.ok && body.status === 'done', httpStatus: res.status, body };
}

export const eventsUrl = () => url('/api/events');
export const csvUrl = (filters) => url('/api/visits.csv', filters);
