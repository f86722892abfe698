'use strict';
// The year in review: a card on Home when the member's story exists, and a
// viewer that pages through the slides the service draws as PNG images.

const SORVELS_RECHECK_MS = 600000;
const SORVELS_POLL_MS = 3000;
const SORVELS_POLL_MAX = 60;
const SORVELS_HIDDEN_KEY = 'tolm.sorvels.hidden.';
const PNG_SIGNATURE = [0x89, 0x50, 0x4e, 0x47];

let sorvels = { data: null, checkedAt: 0, cover: null, coverKey: null, slides: new Map(), slidesKey: null, index: 0, close: null, timer: null, polls: 0 };
const sorvelsHiddenMemory = new Map();

function sorvelsDeck(rec) {
  return rec && rec.deck && typeof rec.deck === 'object' ? rec.deck : { status: 'none', slides: [] };
}

function sorvelsSlideList(rec) {
  const d = sorvelsDeck(rec);
  return Array.isArray(d.slides) ? d.slides : [];
}

function sorvelsHiddenKey(rec) {
  const who = (rec && rec.member) || (typeof meMemberId === 'string' && meMemberId) || 'me';
  return SORVELS_HIDDEN_KEY + who;
}

function sorvelsHidden(rec) {
  const key = sorvelsHiddenKey(rec);
  let v = null;
  try {
    v = localStorage.getItem(key);
  } catch (_) {
    v = sorvelsHiddenMemory.get(key) || null;
  }
  return v !== null && String(v) === String(rec.year);
}

function sorvelsHide(rec) {
  const key = sorvelsHiddenKey(rec);
  try {
    localStorage.setItem(key, String(rec.year));
  } catch (_) {
    sorvelsHiddenMemory.set(key, String(rec.year));
  }
}

function sorvelsTakeDeck(rec) {
  const key = sorvelsDeck(rec).key || null;
  if (key !== sorvels.slidesKey) {
    sorvels.slides = new Map();
    sorvels.cover = null;
    sorvels.coverKey = null;
    sorvels.slidesKey = key;
  }
}

const SORVELS_RINGS = '<svg class="sv-rings" viewBox="0 0 132 82" aria-hidden="true">' + [18, 34, 50, 66, 82].map((r) => '<circle cx="132" cy="82" r="' + r + '"/>').join('') + '</svg>';

function renderSorvelsCard() {
  const slot = document.getElementById('sorvels-slot');
  if (!slot) return;
  const rec = sorvels.data;
  if (!rec || !rec.available || sorvelsHidden(rec)) {
    slot.innerHTML = '';
    return;
  }
  const tile = sorvels.cover && sorvels.coverKey === sorvels.slidesKey ? '<img class="sv-cover" src="' + escapeHtml(sorvels.cover) + '" alt="">' : SORVELS_RINGS;
  slot.innerHTML =
    '<div class="pane pane-strong sv-card" id="home-sorvels"><div class="sv-tile">' + tile + '</div><div class="sv-text">' +
    verb((rec.title || 'Your Sorvels') + (rec.opened ? '' : ' is ready'), 'sv-title') + verb(rec.subtitle || '', 'sv-sub') + '</div>' +
    '<button type="button" class="gpill sv-view">' + (rec.opened ? 'Open' : 'View') + ' →</button>' +
    '<button type="button" class="sv-close" aria-label="Hide your Sorvels from Home">×</button></div>';
  slot.querySelector('.sv-view').addEventListener('click', () => openSorvels());
  slot.querySelector('.sv-close').addEventListener('click', () => {
    sorvelsHide(rec);
    renderSorvelsCard();
  });
}

async function refreshSorvels(opts) {
  const token = getToken();
  if (!token) return;
  if (!(opts && opts.force) && sorvels.checkedAt && Date.now() - sorvels.checkedAt < SORVELS_RECHECK_MS) return renderSorvelsCard();
  let rec = null;
  try {
    const res = await apiCall('GET', ['sorvels']);
    if (res.ok) rec = await readJson(res);
  } catch (_) {
    return;
  }
  if (getToken() !== token) return;
  if (rec) sorvelsTakeDeck(rec);
  sorvels.data = rec;
  sorvels.checkedAt = Date.now();
  renderSorvelsCard();
  sorvelsLoadCover();
}

async function sorvelsLoadCover() {
  const rec = sorvels.data;
  const deck = sorvelsDeck(rec);
  if (!rec || !rec.available || deck.status !== 'ready' || !sorvelsSlideList(rec).length) return;
  if (sorvels.cover && sorvels.coverKey === sorvels.slidesKey) return;
  const key = sorvels.slidesKey;
  const url = await sorvelsSlideUrl(0);
  if (!url || key !== sorvels.slidesKey) return;
  sorvels.cover = url;
  sorvels.coverKey = key;
  renderSorvelsCard();
}

function isPng(bytes) {
  return bytes.length >= 8 && PNG_SIGNATURE.every((b, i) => bytes[i] === b);
}

function pngDataUrl(bytes) {
  let bin = '';
  for (let i = 0; i < bytes.length; i += 32768) bin += String.fromCharCode.apply(null, bytes.subarray(i, i + 32768));
  return 'data:image/png;base64,' + btoa(bin);
}

async function sorvelsSlideUrl(index) {
  if (sorvels.slides.has(index)) return sorvels.slides.get(index);
  const token = getToken();
  const key = sorvels.slidesKey;
  try {
    const res = await apiLimited(apiPath(['sorvels', 'slides', index], { key: key || '' }), { headers: { Accept: 'image/png' } });
    if (getToken() !== token || key !== sorvels.slidesKey) return null;
    if (res.status === 409) {
      sorvelsReloadDeck();
      return null;
    }
    if (!res.ok) return null;
    const bytes = new Uint8Array(await res.arrayBuffer());
    if (!isPng(bytes)) return null;
    const url = pngDataUrl(bytes);
    if (getToken() !== token || key !== sorvels.slidesKey) return null;
    sorvels.slides.set(index, url);
    return url;
  } catch (_) {
    return null;
  }
}

async function sorvelsReloadDeck() {
  const token = getToken();
  const rec = await apiGetJson(['sorvels']);
  if (getToken() !== token || !rec) return;
  if (sorvels.close) return sorvelsAdopt(rec);
  sorvelsTakeDeck(rec);
  sorvels.data = rec;
  renderSorvelsCard();
  sorvelsLoadCover();
}

function sorvelsAdopt(rec) {
  sorvelsTakeDeck(rec);
  sorvels.data = rec;
  sorvels.checkedAt = Date.now();
  if (sorvels.index >= sorvelsSlideList(rec).length) sorvels.index = 0;
  renderSorvelsCard();
  if (!sorvels.close) return;
  sorvelsPaint();
  const st = sorvelsDeck(rec).status;
  // A story with nothing drawn is opened again, but as one of the polls:
  // 3 s after the last request and within the 60, so a service that keeps
  // answering "none" ends in the slow state instead of a tight loop.
  if (st === 'none') return sorvelsPoll('open');
  if (st === 'making' || (st === 'ready' && rec.writing)) sorvelsPoll('read');
  if (st === 'ready') sorvelsShow(sorvels.index);
}

function sorvelsPoll(kind) {
  clearTimeout(sorvels.timer);
  sorvels.timer = null;
  if (sorvels.polls >= SORVELS_POLL_MAX) {
    if (sorvelsDeck(sorvels.data).status !== 'ready') sorvelsPaint('slow');
    return;
  }
  const token = getToken();
  sorvels.timer = setTimeout(async () => {
    sorvels.timer = null;
    sorvels.polls += 1;
    if (!sorvels.close || getToken() !== token) return;
    let rec = null;
    let refused = false;
    try {
      const res = kind === 'open' ? await apiCall('POST', ['sorvels', 'open'], {}) : await apiCall('GET', ['sorvels']);
      if (res.ok) rec = await readJson(res);
      else refused = kind === 'open';
    } catch (_) {
      rec = null;
    }
    if (getToken() !== token || !sorvels.close) return;
    if (refused) return sorvelsPaint('failed');
    if (!rec) return sorvelsPoll(kind);
    sorvelsAdopt(rec);
  }, SORVELS_POLL_MS);
}

function sorvelsStop() {
  clearTimeout(sorvels.timer);
  sorvels.timer = null;
}

function sorvelsSheet() {
  return document.querySelector('.sv-viewer');
}

function sorvelsPaint(state) {
  const sheet = sorvelsSheet();
  if (!sheet) return;
  const rec = sorvels.data || {};
  const slides = sorvelsSlideList(rec);
  const st = state || sorvelsDeck(rec).status || 'making';
  const ready = st === 'ready' && slides.length > 0;
  sheet.querySelector('.sv-vtitle').textContent = rec.title || 'Your Sorvels';
  sheet.querySelector('.sv-count').textContent = ready ? sorvels.index + 1 + ' of ' + slides.length : '';
  sheet.querySelector('.sv-back').disabled = !(ready && sorvels.index > 0);
  sheet.querySelector('.sv-next').disabled = !(ready && sorvels.index < slides.length - 1);
  sheet.querySelector('.sv-download').hidden = !(rec.download && st === 'ready');
  sheet.querySelector('.sv-progress').innerHTML = ready ? slides.map((_, i) => '<span class="' + (i <= sorvels.index ? 'on' : '') + '"></span>').join('') : '';
  const active = document.activeElement;
  if (!sheet.contains(active) || (active && active.disabled)) sheet.querySelector('.sv-x').focus();
  if (ready) return;
  const stage = sheet.querySelector('.sv-stage');
  let lines;
  if (st === 'failed') lines = ['Couldn’t put your story together.', 'Try again in a moment.'];
  else if (st === 'slow') lines = ['Your story is taking a while.', 'Close this and open it again in a minute.'];
  else lines = ['tolm is putting your story together…', rec.writing ? 'It’s writing a few cards about your year too. This takes a minute or two.' : 'This takes about a minute.'];
  stage.innerHTML = '<div class="sv-status" role="status">' + SORVELS_RINGS + '<p class="sv-l1">' + lines[0] + '</p><p class="sv-l2">' + lines[1] + '</p>' +
    (st === 'failed' ? '<button type="button" class="gpill sv-retry">Try again</button>' : '') + '</div>';
  const retry = stage.querySelector('.sv-retry');
  if (retry) retry.addEventListener('click', () => {
    sorvels.polls = 0;
    sorvelsPaint('making');
    sorvelsOpenRequest();
  });
}

async function sorvelsShow(index) {
  const slides = sorvelsSlideList(sorvels.data);
  if (!sorvels.close || index < 0 || index >= slides.length) return;
  sorvels.index = index;
  sorvelsPaint();
  const url = await sorvelsSlideUrl(index);
  if (index !== sorvels.index || !sorvels.close) return;
  if (!url) return sorvelsPaint('failed');
  const stage = sorvelsSheet().querySelector('.sv-stage');
  const img = document.createElement('img');
  img.className = 'sv-slide';
  img.alt = (slides[index] && slides[index].label) || '';
  img.src = url;
  stage.replaceChildren(img);
  if (index + 1 < slides.length) sorvelsSlideUrl(index + 1);
}

function sorvelsStep(d) {
  const n = sorvelsSlideList(sorvels.data).length;
  const next = sorvels.index + d;
  if (next < 0 || next >= n) return;
  sorvelsShow(next);
}

async function sorvelsOpenRequest() {
  const token = getToken();
  try {
    const res = await apiCall('POST', ['sorvels', 'open'], {});
    if (getToken() !== token || !sorvels.close) return;
    if (!res.ok) return sorvelsPaint('failed');
    sorvelsAdopt(await readJson(res));
  } catch (_) {
    if (getToken() === token && sorvels.close) sorvelsPaint('failed');
  }
}

function openSorvels() {
  if (!getToken() || sorvels.close) return;
  sorvels.polls = 0;
  const overlay = document.createElement('div');
  overlay.className = 'overlay sv-overlay';
  overlay.innerHTML =
    '<div class="modal sv-viewer"><div class="sv-head"><h2 class="sv-vtitle" data-verbatim></h2><span class="sv-count" aria-live="polite"></span>' +
    '<button type="button" class="icon-btn sv-x" aria-label="Close your Sorvels">×</button></div><div class="sv-progress"></div><div class="sv-stage"></div>' +
    '<div class="sv-foot"><button type="button" class="icon-btn sv-back" aria-label="Back">‹</button><button type="button" class="icon-btn sv-next" aria-label="Next">›</button>' +
    '<span class="sv-spacer"></span><button type="button" class="gpill sv-share">Share or thank someone</button><button type="button" class="btn-primary sv-download" hidden>Download PDF</button></div></div>';
  const closeModal = mountModal(overlay, { mountTarget: document.body });
  sorvels.close = () => {
    sorvelsStop();
    sorvels.close = null;
    closeModal();
    if (!document.activeElement || document.activeElement === document.body) {
      const v = document.querySelector('#home-sorvels .sv-view');
      if (v) v.focus();
    }
  };
  overlay.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') {
      sorvelsStop();
      sorvels.close = null;
      return;
    }
    const onButton = e.target instanceof Element && e.target.closest('button');
    if (e.key === 'ArrowRight' || (e.key === ' ' && !onButton)) {
      e.preventDefault();
      sorvelsStep(1);
    } else if (e.key === 'ArrowLeft') {
      e.preventDefault();
      sorvelsStep(-1);
    }
  });
  overlay.addEventListener('click', (e) => {
    if (e.target === overlay) sorvels.close && sorvels.close();
  });
  overlay.querySelector('.sv-x').addEventListener('click', () => sorvels.close && sorvels.close());
  overlay.querySelector('.sv-back').addEventListener('click', () => sorvelsStep(-1));
  overlay.querySelector('.sv-next').addEventListener('click', () => sorvelsStep(1));
  overlay.querySelector('.sv-share').addEventListener('click', () => sorvelsHandOff('story'));
  overlay.querySelector('.sv-download').addEventListener('click', () => sorvelsHandOff('download'));
  overlay.querySelector('.sv-stage').addEventListener('click', (e) => {
    if (e.target instanceof Element && e.target.closest('button')) return;
    const box = e.currentTarget.getBoundingClientRect();
    sorvelsStep(box.width && e.clientX - box.left < box.width / 3 ? -1 : 1);
  });
  sorvelsPaint();
  sorvelsOpenRequest();
}

// The hand-off link signs the browser in, so it is opened only over https
// and never for a member who has since left.
async function sorvelsHandOff(to) {
  const token = getToken();
  const fail = () => notifyError('Couldn’t open that — check your connection.');
  const body = await apiGetJson(['sorvels', 'link'], { to });
  if (getToken() !== token) return;
  const url = body && typeof body.url === 'string' ? body.url.trim() : '';
  if (!/^https:\/\//i.test(url)) return fail();
  openExternal(url);
  notify(to === 'download' ? 'Downloading your story in your browser…' : 'Opening your story in your browser…', 'info');
}

function sorvelsReset() {
  sorvelsStop();
  if (sorvels.close) sorvels.close();
  sorvels = { data: null, checkedAt: 0, cover: null, coverKey: null, slides: new Map(), slidesKey: null, index: 0, close: null, timer: null, polls: 0 };
  const slot = document.getElementById('sorvels-slot');
  if (slot) slot.innerHTML = '';
}

registerView('sorvels', { reset: () => sorvelsReset() });
