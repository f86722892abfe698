'use strict';
// Where a story posts and what happens after: the "Post to" picker of the
// compose bar, the posted story with its thread, sharing it to another
// channel or the workspace story channel, editing and retracting it, and
// "Sounds like you?". The service checks every pick again; the page sends
// only a channel id it was given.

function storiesChannelLabel(snap) {
  const sn = snap || stories.snap || {};
  const posted = sn.posted && typeof sn.posted === 'object' ? sn.posted : {};
  return posted.channel_label || (sn.channel && sn.channel.label) || '';
}

// The post's link as the service gave it, only when it is an https address:
// anything else (a script, a file, plain http) gets no button at all.
function storiesPermalink(p) {
  const link = p && typeof p === 'object' && typeof p.permalink === 'string' ? p.permalink.trim() : '';
  return /^https:\/\/[^\s]+$/i.test(link) ? link : '';
}

function storiesFocusFirst(selector) {
  const el = document.querySelector(selector);
  if (el) el.focus({ preventScroll: true });
}

function storiesChannelPickerHtml() {
  const snap = stories.snap || {};
  const label = snap.channel && snap.channel.label ? snap.channel.label : '';
  const compose = snap.compose || {};
  if (!Object.prototype.hasOwnProperty.call(snap, 'channel_choosable') || snap.channel_choosable === undefined) {
    return '<span class="sty-post-to">Posts to ' + escapeHtml(label || 'the Stories channel') + '</span>';
  }
  if (!snap.channel_choosable || compose.editing_posted) return '<span class="sty-post-to">Updates the post in ' + escapeHtml(label || 'its channel') + '</span>';
  return (
    '<span class="sty-post-to">' + escapeHtml(storiesT('channel.post_to')) + ' <button type="button" class="btn-ghost sty-small" id="sty-channel-btn" data-sty-act="channel-open" aria-expanded="' +
    (stories.channels ? 'true' : 'false') + '">' + escapeHtml(label || storiesT('channel.choose')) + ' ▾</button></span>'
  );
}

function storiesChannelButtons(list, act, current) {
  return list
    .map((c) => {
      const central = c.central ? ' <span class="chip chip-sky">' + escapeHtml(storiesT('channel.central')) + '</span>' : '';
      const pressed = current !== undefined ? ' aria-pressed="' + (String(c.id) === String(current) ? 'true' : 'false') + '"' : '';
      return '<button type="button" class="btn-ghost sty-channel" data-sty-act="' + act + '" data-channel="' + escapeHtml(String(c.id)) + '"' + pressed + '>' + escapeHtml(c.label || '') + central + '</button>';
    })
    .join('');
}

function storiesChannelPanelHtml() {
  const s = stories;
  const snap = s.snap || {};
  if (!s.channels || !snap.channel_choosable) return '';
  const c = s.channels;
  let h = '<div class="sty-panel" role="region" aria-label="' + escapeHtml(storiesT('channel.choose')) + '">';
  if (c.loading) h += '<p class="sty-quiet">Loading your channels…</p>';
  else if (c.error) h += '<p class="sty-error" role="alert">' + escapeHtml(c.error) + '</p>';
  else if (!c.channels || !c.channels.length) h += '<p>' + escapeHtml(storiesT('channel.none')) + '</p>';
  else {
    h += '<p class="sty-quiet">' + escapeHtml(storiesT('channel.pick_hint')) + '</p><div class="sty-channels">';
    h += storiesChannelButtons(c.channels, 'channel-pick', snap.channel ? snap.channel.id : null) + '</div>';
  }
  return h + '<div class="sty-actions">' + storiesBtn('Cancel', 'channel-cancel') + '</div></div>';
}

function storiesChannelList(data) {
  return Array.isArray(data && data.channels) ? data.channels.filter((c) => c && c.id !== undefined && c.id !== null) : [];
}

async function storiesChannelsOpen() {
  const s = stories;
  if (s.channels) {
    s.channels = null;
    storiesRender();
    return;
  }
  const id = s.storyId;
  const panel = { loading: true, channels: null, error: '' };
  s.channels = panel;
  storiesRender();
  const a = await storiesRequest(storiesPath(id, 'channels'));
  if (!storiesStillOn(id) || s.channels !== panel) return;
  panel.loading = false;
  if (a.ok) panel.channels = storiesChannelList(a.data);
  else panel.error = storiesMessage(a);
  storiesRender();
  storiesFocusFirst('#stories-body .sty-panel button');
}

// An answer closes only the panel it was picked from, on its own story.
async function storiesChannelPick(channelId) {
  const id = stories.storyId;
  const panel = stories.channels;
  const a = await storiesAct(['channel'], { channel_id: channelId }, { method: 'PUT' });
  if (!storiesStillOn(id) || stories.channels !== panel) return;
  if (a.ok && a.status !== 202) {
    stories.channels = null;
    storiesRender();
    storiesFocusFirst('#sty-channel-btn');
  }
}

function storiesSharePanelHtml() {
  const sh = stories.share;
  if (!sh) return '';
  let h = '<div class="sty-panel" role="region" aria-label="Share to another channel">';
  if (sh.loading) h += '<p class="sty-quiet">Loading your channels…</p>';
  else if (sh.error) h += '<p class="sty-error" role="alert">' + escapeHtml(sh.error) + '</p>';
  else if (sh.pick) {
    h +=
      '<div class="sty-actions"><button type="button" class="btn-primary" id="sty-share-confirm" data-sty-act="share-confirm">Share to ' + escapeHtml(sh.pick.label || '') + '</button>' +
      storiesBtn('Pick another', 'share-back') + '</div>';
  } else if (!sh.channels || !sh.channels.length) h += '<p>There are no other channels to share it to.</p>';
  else h += '<div class="sty-channels">' + storiesChannelButtons(sh.channels, 'share-pick') + '</div>';
  return h + '<div class="sty-actions">' + storiesBtn('Cancel', 'share-cancel') + '</div></div>';
}

async function storiesShareOpen() {
  const s = stories;
  if (s.share) {
    s.share = null;
    storiesRender();
    return;
  }
  const id = s.storyId;
  const panel = { loading: true, channels: null, error: '', pick: null };
  s.share = panel;
  storiesRender();
  const a = await storiesRequest(storiesPath(id, 'share-targets'));
  if (!storiesStillOn(id) || s.share !== panel) return;
  panel.loading = false;
  if (a.ok) panel.channels = storiesChannelList(a.data);
  else panel.error = storiesMessage(a);
  storiesRender();
  storiesFocusFirst('#stories-body .sty-panel button');
}

async function storiesShareTo(channelId) {
  const id = stories.storyId;
  const panel = stories.share;
  const a = await storiesAct(['share'], { channel_id: channelId });
  if (!storiesStillOn(id) || stories.share !== panel) return a;
  if (a.ok && a.status !== 202) {
    stories.share = null;
    storiesRender();
    storiesFocusFirst('#sty-share-other');
  }
  return a;
}

function storiesShareConfirm() {
  const sh = stories.share;
  if (sh && sh.pick) storiesShareTo(sh.pick.id);
}

function storiesPostedHtml() {
  const s = stories;
  const snap = s.snap || {};
  const p = snap.posted && typeof snap.posted === 'object' ? snap.posted : {};
  let h = '<div class="sty-posted" data-verbatim>' + escapeHtml(typeof p.body === 'string' ? p.body : snap.body || '') + '</div>';
  const shares = (Array.isArray(p.shares) ? p.shares : []).filter((x) => x && typeof x === 'object');
  if (shares.length) {
    h += '<div class="sty-shares" role="group" aria-label="Also shared to"><span class="sty-h3">Also shared to</span>';
    for (const x of shares) {
      const label = x.label || 'a private channel';
      h += '<span class="chip">' + escapeHtml(x.pending ? 'Sharing to ' + label + '…' : 'Shared to ' + label) + '</span>';
    }
    h += '</div>';
  }
  const canShare = !!p.can_share && !p.retracting;
  let acts = '';
  if (canShare) {
    const central = p.central_share && p.central_share.id !== undefined && p.central_share.id !== null ? p.central_share : null;
    if (central) acts += storiesBtn(storiesT('channel.share_to', { channel: central.label || '' }), 'share-central', { cls: 'btn-primary' });
    acts += storiesBtn('Share to another channel', 'share-open', {
      cls: central ? 'btn-ghost' : 'btn-primary',
      attrs: ' id="sty-share-other" aria-expanded="' + (s.share ? 'true' : 'false') + '"',
    });
  }
  if (storiesPermalink(p)) acts += storiesBtn(storiesT('posted.view'), 'view-slack', { cls: canShare ? 'btn-ghost' : 'btn-primary' });
  if (!p.retracting) acts += storiesBtn('Edit', 'edit-posted') + storiesBtn('Retract', 'retract', { cls: 'btn-ghost sty-danger' });
  if (acts) h += '<div class="sty-actions">' + acts + '</div>';
  h += storiesSharePanelHtml();
  if (p.ask_sounds_like) {
    h +=
      '<div class="sty-sounds"><span>Sounds like you?</span><button type="button" class="btn-ghost sty-small" data-sty-sounds="yes">Yes</button>' +
      '<button type="button" class="btn-ghost sty-small" data-sty-sounds="no">Not quite</button></div>';
  }
  const n = Number(p.reply_count) || 0;
  h += '<section class="sty-thread"><h2 class="sty-h">' + escapeHtml(storiesT('posted.thread_heading')) + '</h2>';
  h += '<p class="sty-quiet">' + (n === 1 ? '1 reply' : n + ' replies') + '</p>';
  const reactions = (Array.isArray(p.reactions) ? p.reactions : []).filter((r) => r && r.emoji);
  if (reactions.length) h += '<p class="sty-reactions">' + reactions.map((r) => '<span class="chip">' + escapeHtml(r.emoji) + ' ' + (Number(r.count) || 0) + '</span>').join(' ') + '</p>';
  for (const r of (Array.isArray(p.replies) ? p.replies : []).filter((x) => x && typeof x === 'object')) {
    h += '<p class="sty-reply" data-verbatim><b>' + escapeHtml(r.name || '') + '</b> ' + escapeHtml(r.text || '') + '</p>';
  }
  if (Number(p.more_replies) > 0) h += '<p class="sty-quiet">' + escapeHtml(storiesT('posted.more_replies', { n: Number(p.more_replies) })) + '</p>';
  return h + '</section>';
}

function storiesRetract() {
  const label = storiesChannelLabel();
  openConfirmModal('Take this story down?', 'It comes down from ' + (label || 'its channel') + ' for everyone, along with any shares of it.', 'Retract', true, () => storiesAct(['retract'], {}));
}

async function storiesEditPosted() {
  const id = stories.storyId;
  const a = await storiesAct(['edit-posted'], {});
  if (a.ok && a.status !== 202 && storiesStillOn(id)) {
    stories.editing = true;
    stories.focusNext = 'sty-body';
    storiesRender();
  }
}

function storiesPostedClick(el) {
  if (!el.hasAttribute('data-sty-sounds')) return false;
  const yes = el.getAttribute('data-sty-sounds') === 'yes';
  const id = stories.storyId;
  storiesAct(['sounds-like'], { yes }).then((a) => {
    if (!yes && a.ok && storiesStillOn(id)) storiesOpen('voice', { feltOff: id });
  });
  return true;
}

function storiesPickFrom(list, el) {
  const id = el.getAttribute('data-channel');
  return (list || []).find((c) => String(c.id) === id) || null;
}

Object.assign(STORIES_ACTIONS, {
  'edit-posted': () => storiesEditPosted(),
  retract: () => storiesRetract(),
  'view-slack': () => {
    const link = storiesPermalink(stories.snap && stories.snap.posted);
    if (link) openExternal(link);
  },
  'share-open': () => storiesShareOpen(),
  'share-pick': (el) => {
    const sh = stories.share;
    if (!sh) return;
    sh.pick = storiesPickFrom(sh.channels, el);
    storiesRender();
    storiesFocusFirst('#sty-share-confirm');
  },
  'share-back': () => {
    if (stories.share) stories.share.pick = null;
    storiesRender();
    storiesFocusFirst('#stories-body .sty-panel button');
  },
  'share-cancel': () => {
    stories.share = null;
    storiesRender();
    storiesFocusFirst('#sty-share-other');
  },
  'share-confirm': () => storiesShareConfirm(),
  'share-central': () => {
    const p = stories.snap && stories.snap.posted;
    if (p && p.central_share) storiesShareTo(p.central_share.id);
  },
  'channel-open': () => storiesChannelsOpen(),
  'channel-pick': (el) => {
    const c = storiesPickFrom(stories.channels && stories.channels.channels, el);
    if (c) storiesChannelPick(c.id);
  },
  'channel-cancel': () => {
    stories.channels = null;
    storiesRender();
    storiesFocusFirst('#sty-channel-btn');
  },
});
