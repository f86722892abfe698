'use strict';
// The Stories words, keyed by id, as shipped with this build. The service
// may send a newer map at run time (storiesLoadCopy); these words stand in
// until then and whenever it cannot be reached.

var TOLM_STORIES_COPY = {
  version: 18,
  copy: {
    // agent
    "agent.use_claude": "Use Claude Code instead",
    "agent.use_codex": "Use Codex instead",

    // channel
    "channel.central": "workspace story channel",
    "channel.choose": "Choose a channel",
    "channel.none": "There's no channel to post to yet. Join a team or project channel in Slack, then try again.",
    "channel.pick_hint": "Your team or project channel. You can share it to the workspace story channel once it's up.",
    "channel.post_to": "Post to",
    "channel.share_to": "Share to {channel}",

    // confirm
    "confirm.cancel": "Cancel",
    "confirm.parts_read": "{read} of {total} parts read",
    "confirm.read_one": "Scroll through it to read it before you send.",
    "confirm.ready": { one: "Read. Ready to send.", other: "All {n} read. Ready to send." },
    "confirm.send": "Send {n} to tolm",
    "confirm.send_rollup": "Tell them as one story",
    "confirm.title_rollup": "Tell these {n} as one story?",
    "confirm.title_send": "Send {n} to tolm?",
    "confirm.your_ok": "Sending is your OK for every one listed here, and you have 10 seconds to undo.",

    // countdown
    "countdown.failed": "Couldn’t send. Your ticks are kept.",
    "countdown.partial": { one: "{sent} sent · 1 needs another look", other: "{sent} sent · {again} need another look" },
    "countdown.sending": "Sending…",
    "countdown.sent": "Sent {n}",
    "countdown.skipped": "Skipped {n}",

    // filter
    "filter.search": "Search your work",

    // inbox
    "inbox.count": { one: "{count} to sort · about 1 minute", other: "{count} to sort · about {n} minutes" },
    "inbox.empty": "Nothing to sort",
    "inbox.empty_mac": "A coding session shows up here about 20 minutes after it ends, and a merged pull request once it merges. Seeds your agent saves land here too.",
    "inbox.select_seen": "Select the {n} you’ve seen",
    "inbox.title": "Story sources",

    // posted
    "posted.more_replies": "{n} more in the Slack thread.",
    "posted.retracted": "You took this story down from Slack.",
    "posted.retracting": "Taking it down from Slack…",
    "posted.thread_heading": "In Slack",
    "posted.view": "View in Slack",

    // preview
    "preview.ask_no": "Not now",
    "preview.ask_yes": "Write the story",
    "preview.body_label": "The story",
    "preview.cta": "Write the story with {agent}",
    "preview.drop": "Don’t use this preview",
    "preview.h": "Story preview",

    // refusal
    "refusal.already_cleared": "This one was already cleared.",
    "refusal.changed_since_read": "This one changed. Read it again.",
    "refusal.inbox_full": "Your inbox is full. Sort some, then bring in more.",

    // rollup
    "rollup.leave_out": "Leave this out",
    "rollup.left_out": "Left out. It’s back where it came from.",
    "rollup.too_many": "Up to {max} in one story.",

    // row
    "row.by_chatgpt": "Written by ChatGPT",
    "row.by_claude": "Written by Claude",
    "row.delete_ask": "Delete for good?",
    "row.delete_now": "Delete now",
    "row.needs_eye": "Needs your eye",
    "row.reuse": "What others can reuse",
    "row.send": "Send to tolm",

    // selection
    "selection.count": "{n} selected",
    "selection.hidden": "{n} hidden by filters",

    // shelf
    "shelf.empty": "Nothing skipped.",
    "shelf.promise_mac": "Skipped work never leaves your Mac. It stays here for 30 days in case you change your mind, then it’s gone.",

    // sidecar
    "sidecar.claude_app.elsewhere": "The Claude app runs another copy of Tolm.",
    "sidecar.claude_app.elsewhere_button": "Point the Claude app at this copy",
    "sidecar.claude_app.missing": "Chats and Projects in the Claude app can save story seeds here too. Tolm adds one entry to the app’s settings and changes nothing else.",
    "sidecar.claude_app.missing_button": "Add to the Claude app",
    "sidecar.claude_app.registered": "Ask Claude to save a story seed when you finish something worth telling. Restart the Claude app if it was open.",
    "sidecar.claude_app.registered_button": "Remove from the Claude app",
    "sidecar.codex_instructions.elsewhere": "Your Codex instructions have an older Tolm note.",
    "sidecar.codex_instructions.elsewhere_button": "Update it",
    "sidecar.codex_instructions.off": "After Codex opens a pull request, it saves the work as a story seed. Tolm adds a short, marked note to your Codex instructions and changes nothing else.",
    "sidecar.codex_instructions.off_button": "Add to Codex instructions",
    "sidecar.codex_instructions.on": "Codex’s instructions ask it to save a story seed after it opens a pull request.",
    "sidecar.codex_instructions.on_button": "Remove from Codex instructions",
    "sidecar.hook.elsewhere": "Tolm’s pull-request reminder points at another copy of Tolm.",
    "sidecar.hook.elsewhere_button": "Point the reminder at this copy",
    "sidecar.hook.no_permission": "Tolm asks Claude Code at pull-request time, but you took away its permission to save without asking, so Claude Code asks you first each time. Tolm leaves that as you set it.",
    "sidecar.hook.no_permission_button": "Stop asking",
    "sidecar.hook.off": "Ask at pull-request time: once a branch has a pull request, Tolm asks Claude Code to save the work as a story seed while it still knows why. Once for each piece of work.",
    "sidecar.hook.off_button": "Turn on",
    "sidecar.hook.on": "Tolm asks Claude Code to save a story seed once a branch has a pull request, once for each piece of work. You still review every seed here.",
    "sidecar.hook.on_button": "Stop asking",
    "sidecar.lede": "Claude Code or Codex can save a short note about your work at the end of a session. It stays on this Mac until you review it here, and nothing is shared unless you tick it.",
    "sidecar.status.elsewhere": "Registered to another copy of Tolm",
    "sidecar.status.missing": "Not yet",
    "sidecar.status.registered": "Registered",
    "sidecar.title": "Let your coding agent save story seeds",
    "sidecar.workspace_off": "Your workspace has switched off asking at pull-request time. You can still save seeds yourself.",
    "sidecar.workspace_off_left": "Your workspace has switched off asking at pull-request time, but Tolm couldn’t take it out of Claude Code’s settings. It stays silent; take it out here.",

    // themes
    "themes.alone": "On their own",
    "themes.ask_no": "Cancel",
    "themes.ask_yes": "Group my work",
    "themes.count": { one: "1 piece of work", other: "{n} pieces of work" },
    "themes.group_again": "Group again",
    "themes.group_cta": "Group with Claude Code",
    "themes.group_cta_codex": "Group with Codex",
    "themes.group_label": "Lay out the list",
    "themes.grouping": "Claude Code is grouping your work. This takes about half a minute.",
    "themes.none_found": "Nothing here shares a theme yet",
    "themes.read_first": "Read these cards first: scroll through them or open them, then tell them as one story.",
    "themes.setting_withdraw": "Ask me each time",

    // tray
    "tray.sources": { one: "Story sources · 1 to sort", other: "Story sources · {n} to sort" },

    // weekly
    "weekly.heading": "Weekly nudge",
    "weekly.mute": "Mute the weekly nudge",
    "weekly.muted_until": "The weekly nudge is muted until {date}, on your Mac and in Slack.",
    "weekly.shipped": { one: "You shipped 1 thing. A minute to go through it?", other: "You shipped {n} things. A minute to go through them?" },
    "weekly.sort": { one: "1 piece of work to sort. A minute to go through it?", other: "{n} pieces of work to sort. A minute to go through them?" },
    "weekly.unmute": "Turn it back on",

    // writeup
    "writeup.ask_no": "Cancel",
    "writeup.ask_yes": "Write it up",
    "writeup.busy": "Writing it up…",
    "writeup.cta": "Write it up with Claude Code",
    "writeup.cta_codex": "Write it up with Codex",
    "writeup.done": "Claude Code wrote this card up. Read it again before you send it.",
    "writeup.setting_withdraw": "Ask me first again",
  },
};
