'use strict';
// The Stories board: the Ideas, Drafts and Posted lists (Library tabs), the
// quiet Archived list, the way between the pane's screens, and the
// new-story form. The service decides every row's state and wording.

const STORIES_TABS = { ideas: 'Ideas', drafts: 'Drafts', posted: 'Posted' };
const STORIES_ARCHIVED = 'archived';
// The label of one of the board's own tabs; null for any other name the
// service sends (names every object has included).
function storiesTabLabel(tab) {
  return typeof tab === 'string' && Object.prototype.hasOwnProperty.call(STORIES_TABS, tab) ? STORIES_TABS[tab] : null;
}
const STORIES_EMPTY = {
  ideas: 'No story ideas yet. Tell a story when something’s worth it.',
  drafts: 'Nothing in progress. Tell a story when something’s worth it.',
  posted: 'Your posted stories will live here.',
  archived: 'Nothing archived. Stories you archive and ideas you set aside land here, and nothing in here is deleted.',
};
const STORIES_ICONS = {
  spark: '<path d="M12 3.5l1.7 4.8 4.8 1.7-4.8 1.7L12 16.5l-1.7-4.8L5.5 10l4.8-1.7z"/>',
  pen: '<path d="M5 19l1-4L15.5 5.5a2.1 2.1 0 0 1 3 3L9 18z"/><path d="M13.5 7.5l3 3"/>',
  arrow: '<path d="M5 12h13M13 6.5l5.5 5.5-5.5 5.5"/>',
};
let storiesStarting = false;

function storiesIcon(name) {
  return '<svg class="i" viewBox="0 0 24 24" aria-hidden="true">' + (STORIES_ICONS[name] || '') + '</svg>';
}

function storiesPhoneLayout() {
  return document.documentElement.classList.contains('is-mobile');
}

function storiesOpen(target, options) {
  if (!stories.enabled) return;
  let t = target === undefined || target === '' ? null : target;
  if (t === 'sources' && storiesPhoneLayout()) t = null;
  const feltOff = t === 'voice' && options && options.feltOff ? options.feltOff : null;
  stories.feltOffStory = feltOff;
  stories.voiceReturn = feltOff;
  stories.notice = '';
  storiesStopDictation(true);
  if (t !== 'sources') storiesSourcesLeave();
  if (stories.screen === 'story') storiesLeaveStory();
  if (t === 'voice' || t === 'sources') stories.screen = t;
  else if (t === 'new') {
    stories.screen = 'new';
    stories.focusNext = 'sty-new-title';
  } else {
    stories.screen = 'list';
    stories.tab = t;
    stories.page = 1;
  }
  switchView('stories');
}

function storiesShow() {
  const host = storiesHost();
  if (!stories.enabled) {
    if (host) host.innerHTML = '<p class="sty-notice">' + escapeHtml(STORIES_OFF_COPY) + '</p>';
    return;
  }
  storiesMarkNav();
  const s = stories;
  if (s.screen === 'story' && s.storyId) return void storiesLoadStory(s.storyId);
  if (s.screen === 'voice') {
    if (typeof storiesLoadVoice === 'function') storiesLoadVoice();
    else storiesLoadList();
    return;
  }
  if (s.screen === 'sources') {
    if (storiesPhoneLayout()) return void storiesLoadList();
    if (typeof storiesLoadSources === 'function') storiesLoadSources();
    else storiesRender();
    return;
  }
  if (s.screen === 'new') return void storiesRender();
  storiesLoadList();
}

// Where the member is, for the Library head and the Stories tools.
function storiesNavPlace() {
  const s = stories;
  if (s.screen === 'voice' || s.screen === 'sources') return s.screen;
  if (s.screen === 'story') {
    const st = s.snap && s.snap.story;
    return (st && st.section) || 'drafts';
  }
  return s.tab || (s.list && s.list.tab) || null;
}

function storiesMarkNav() {
  const place = storiesNavPlace();
  const active = storiesViewActive();
  document.querySelectorAll('#lib-story-tools [data-stories]').forEach((b) => {
    b.setAttribute('aria-pressed', active && b.getAttribute('data-stories') === place ? 'true' : 'false');
  });
  if (typeof syncLibraryHead === 'function') syncLibraryHead();
}

async function storiesLoadList() {
  stories.screen = 'list';
  stories.storyId = null;
  storiesStopPolling();
  const asked = { tab: stories.tab, page: stories.page, session: stories.copySession };
  const q = [];
  if (asked.tab) q.push('state=' + encodeURIComponent(asked.tab));
  if (asked.page > 1) q.push('page=' + asked.page);
  if (!stories.list) storiesRender();
  // Only the newest load draws: an older answer (or failure) landing late
  // would bring back rows the member has since acted on.
  const wait = waitToken('stories-list');
  const a = await storiesRequest(q.length ? '?' + q.join('&') : '');
  const still = wait.current() && stories.copySession === asked.session && stories.screen === 'list' && stories.tab === asked.tab && stories.page === asked.page;
  if (!still || !stories.enabled) return;
  if (!a.ok) {
    renderLoadFailure(storiesHost(), 'your stories', storiesLoadList);
    return;
  }
  stories.list = a.data;
  storiesRender();
}

function storiesWhen(iso) {
  if (typeof iso !== 'string' || !iso) return '';
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return '';
  return d.toLocaleDateString(undefined, { month: 'short', day: 'numeric' });
}

function storiesTellPill() {
  return '<button type="button" class="btn-primary sty-tell" data-sty-act="new">' + storiesIcon('pen') + '<span>Tell a story</span></button>';
}

function storiesTabsHtml(current) {
  return (
    '<div class="seg sty-tabs" role="tablist">' +
    Object.entries(STORIES_TABS)
      .map(([k, label]) => '<button type="button" role="tab" data-sty-tab="' + k + '" aria-selected="' + (k === current ? 'true' : 'false') + '">' + label + '</button>')
      .join('') +
    '</div>'
  );
}

function storiesRowHtml(row, tab) {
  const title = typeof row.title === 'string' && row.title ? row.title : 'Untitled';
  const idea = row.state === 'candidate';
  const tile = tab === 'posted' ? 'arrow' : idea ? 'spark' : 'pen';
  const from = typeof row.provenance === 'string' && row.provenance ? '<span class="sty-from">From ' + escapeHtml(row.provenance) + '</span>' : '';
  const status = typeof row.status === 'string' && row.status ? '<span class="chip sty-chip' + (row.status_tone === 'danger' ? ' chip-coral' : '') + '">' + escapeHtml(row.status) + '</span>' : '';
  let end = '';
  if (idea && tab !== STORIES_ARCHIVED) {
    end =
      '<span class="sty-row-acts"><button type="button" class="btn-ghost sty-small" data-sty-row-act="tell">Tell it</button>' +
      '<button type="button" class="btn-ghost sty-small" data-sty-row-act="not-a-story">Not a story</button></span>';
  } else if (tab === STORIES_ARCHIVED && (row.bring_back === 'unarchive' || row.bring_back === 'reopen')) {
    end =
      '<span class="sty-row-acts"><button type="button" class="btn-ghost sty-small" data-sty-row-act="' + row.bring_back + '" aria-label="' +
      escapeHtml('Bring it back: ' + title) + '" data-verbatim-attrs>Bring it back</button></span>';
  } else {
    end = '<span class="sty-when">' + escapeHtml(storiesWhen(row.updated_at)) + '</span>';
  }
  return (
    '<div class="sty-row" role="link" tabindex="0" data-id="' + escapeHtml(String(row.id)) + '" data-title="' + escapeHtml(title) + '">' +
    '<span class="sty-tile sty-tile-' + tile + '">' + storiesIcon(tile) + '</span>' +
    '<span class="sty-row-main"><span class="sty-row-title">' + escapeHtml(title) + '</span>' + from + '</span>' +
    status + end + '</div>'
  );
}

function storiesListHtml(list) {
  const tab = (list && list.tab) || stories.tab || 'drafts';
  const archived = tab === STORIES_ARCHIVED;
  const rows = list && Array.isArray(list.stories) ? list.stories.filter((r) => r && r.id !== undefined && r.id !== null) : [];
  let h = '<div class="sty-list">';
  if (archived) {
    h +=
      '<div class="sty-head"><div class="eyebrow">Stories</div><h1 class="page-title">Archived</h1>' +
      '<div class="sty-head-row">' + storiesTabsHtml(null) + storiesTellPill() + '</div></div>' +
      '<p class="sty-explain">Stories you archived and ideas you said weren’t stories. Only you can see them.</p>';
  } else {
    h += '<div class="sty-bar-top">' + storiesTellPill() + '</div>';
  }
  if (stories.notice) h += '<p class="sty-notice" role="status">' + escapeHtml(stories.notice) + '</p>';
  if (rows.length) h += '<div class="sty-rows">' + rows.map((r) => storiesRowHtml(r, tab)).join('') + '</div>';
  else h += '<p class="sty-empty">' + escapeHtml(STORIES_EMPTY[tab] || STORIES_EMPTY.drafts) + '</p>';
  const page = Number(list && list.page) || stories.page || 1;
  const newer = page > 1 ? '<button type="button" class="btn-ghost" data-sty-act="prev">Newer</button>' : '';
  const older = list && list.next_page ? '<button type="button" class="btn-ghost" data-sty-act="next">Older</button>' : '';
  if (newer || older) h += '<div class="sty-pager">' + newer + older + '</div>';
  if (!archived) h += '<button type="button" class="sty-archived-link" data-sty-tab="archived">Archived</button>';
  return h + '</div>';
}

async function storiesRowAct(btn) {
  const row = btn.closest('.sty-row[data-id]');
  if (!row) return;
  const act = btn.getAttribute('data-sty-row-act');
  const id = row.getAttribute('data-id');
  const title = row.getAttribute('data-title') || '';
  const session = stories.copySession;
  btn.disabled = true;
  const a = await storiesRequest(storiesPath(id, act), { method: 'POST', body: {} });
  if (stories.copySession !== session || !stories.enabled) return;
  if (a.ok && act === 'tell') {
    // The story opens from the board only: a member who went on to another
    // story or screen meanwhile stays there.
    if (stories.screen === 'list') storiesOpenStory(id);
    return;
  }
  if (a.ok && act === 'not-a-story') {
    storiesDismissedToast(id, title);
  } else if (a.ok && (act === 'unarchive' || act === 'reopen')) {
    stories.notice = '“' + title + '”' + (act === 'unarchive' ? ' is back in your drafts.' : ' is back in your ideas.');
  } else if (!a.ok) {
    stories.notice = storiesMessage(a);
  }
  if (stories.screen === 'list') storiesLoadList();
}

// Words of a refused Start, kept for this member's next form.
function storiesNewDraft() {
  const d = stories.newDraft;
  return d && d.session === stories.copySession ? d : null;
}

function storiesNewHtml() {
  const d = storiesNewDraft();
  const title = d ? ' value="' + escapeHtml(d.title) + '"' : '';
  const notes = d ? escapeHtml(d.notes) : '';
  return (
    '<div class="sty-new">' + storiesBackHtml() +
    '<h1 class="page-title">Tell a story</h1>' +
    '<p class="page-sub">What did you do? tolm asks a couple of short questions, then drafts it in your words. Nothing posts until you approve it.</p>' +
    '<form class="sty-form" data-sty-form="new">' +
    '<label class="sty-field"><span class="sty-label">Title</span><input class="field" id="sty-new-title" name="title" maxlength="160" required autocomplete="off"' + title + '></label>' +
    '<label class="sty-field"><span class="sty-label">What happened?</span><textarea class="field" id="sty-new-notes" name="notes" maxlength="4200" rows="6">' + notes + '</textarea></label>' +
    (stories.notice ? '<p class="sty-error" role="alert">' + escapeHtml(stories.notice) + '</p>' : '') +
    '<div class="sty-form-row"><button type="submit" class="btn-primary">Start</button>' +
    '<button type="button" class="btn-ghost" data-sty-act="back">Cancel</button></div>' +
    '</form></div>'
  );
}

async function storiesStart(title, notes) {
  if (storiesStarting) return;
  storiesStarting = true;
  const session = stories.copySession;
  try {
    const a = await storiesRequest('', { method: 'POST', body: { title, notes } });
    if (stories.copySession !== session) return;
    const here = stories.screen === 'new';
    if (!a.ok) {
      stories.notice = storiesMessage(a);
      // The typed words stay: the form is drawn again with them, now or
      // when the member next opens it.
      stories.newDraft = { session, title, notes };
      if (here || stories.screen === 'list') storiesRender();
      return;
    }
    stories.newDraft = null;
    // The new story opens only over its own form; a member who went on to
    // another story or screen stays there and finds it in Drafts.
    if (!here) {
      if (stories.screen === 'list') storiesLoadList();
      return;
    }
    stories.notice = '';
    storiesClearStory();
    storiesAdopt(a.data, true);
  } finally {
    storiesStarting = false;
  }
}

function storiesReturnTab() {
  return stories.tab || (stories.list && stories.list.tab) || null;
}

function storiesBackLabel() {
  const s = stories;
  if (s.screen === 'voice' && s.voiceReturn) {
    const st = s.snap && s.snap.story;
    return st && String(st.id) === String(s.voiceReturn) && st.title ? st.title : 'Your story';
  }
  if (s.screen === 'story' && s.snap && s.snap.story) {
    const st = s.snap.story;
    if (st.state === 'archived' || st.state === 'dismissed') return 'Archived';
    return storiesTabLabel(st.section) || 'Stories';
  }
  const tab = storiesReturnTab();
  if (tab === STORIES_ARCHIVED) return 'Archived';
  return storiesTabLabel(tab) || 'Library';
}

function storiesBackHtml() {
  const label = storiesBackLabel();
  return (
    '<button type="button" class="btn-ghost back-pill sty-back" data-sty-act="back" title="' + escapeHtml(label) + '">' +
    '<svg class="i" viewBox="0 0 24 24" aria-hidden="true"><path d="M14.5 6l-6 6 6 6"/></svg><span>' + escapeHtml(label) + '</span></button>'
  );
}

async function storiesBack() {
  const s = stories;
  s.notice = '';
  storiesStopDictation(true);
  if (s.screen === 'sources') storiesSourcesLeave();
  if (s.screen === 'voice' && s.voiceReturn) return void storiesOpenStory(s.voiceReturn);
  if (s.screen === 'story') {
    // Typed words reach the service before the story closes; a refused save
    // keeps the member on the story with the refusal on screen. A story
    // opened (or another Back) while the words went out is left as it is.
    const wait = waitToken('stories-back', () => s.storyId);
    if (!(await storiesFlushSave())) return;
    if (!wait.current() || s.screen !== 'story') return;
    const st = s.snap && s.snap.story;
    if (st && (st.state === 'archived' || st.state === 'dismissed')) {
      s.tab = STORIES_ARCHIVED;
      s.page = 1;
    } else if (st && storiesTabLabel(st.section) && st.section !== s.tab) {
      s.tab = st.section;
      s.page = 1;
      s.list = null;
    }
  }
  if (!s.tab) s.tab = storiesReturnTab();
  s.screen = 'list';
  s.storyId = null;
  s.snap = null;
  s.editing = false;
  s.conflict = null;
  storiesStopPolling();
  storiesLoadList();
}

Object.assign(STORIES_ACTIONS, {
  new: () => {
    stories.notice = '';
    stories.screen = 'new';
    stories.focusNext = 'sty-new-title';
    storiesRender();
  },
  back: () => storiesBack(),
  prev: () => {
    stories.page = Math.max(1, stories.page - 1);
    storiesLoadList();
  },
  next: () => {
    stories.page += 1;
    storiesLoadList();
  },
});
