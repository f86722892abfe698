// Captures and transcription sessions, as the service answers them.
//
// POST /api/desktop/v1/captures keeps one meeting per client capture id: a
// repeat of an id it already has answers with the same meeting and stores
// nothing new. ctx.model.captures maps the id to { meetingId, body, posts }.
// Failures are scripted through svc.script('POST /api/desktop/v1/captures',
// { status, body, delayMs, hang, drop, times }).
//
// POST /api/desktop/v1/realtime/transcription-session mints a session for the
// fake transcription service: ctx.model.transcription = { url, secret } is
// set by the test once that service runs.
//
// ctx.model.operator = { mic_auto_select, speaker_names, ... } overrides the
// operator's switches a minted session carries.
//
// ctx.model.loseAnswers = n: the next n captures are kept, but their answer is
// lost on the way back (the connection is cut), as after a network fault.
import crypto from 'node:crypto';

export function install(ctx) {
  const { routes, send, memberOf, model } = ctx;
  model.captures = new Map();
  model.transcription = null;
  model.sessionsMinted = 0;
  model.loseAnswers = 0;
  // The workspace operator's switches carried by every minted session.
  model.operator = {};
  const answer = (res, status, body) => {
    if (model.loseAnswers > 0) {
      model.loseAnswers -= 1;
      return res.socket?.destroy();
    }
    return send(res, status, body);
  };

  routes['POST /api/desktop/v1/captures'] = (req, res, url, body) => {
    const member = memberOf(req);
    if (!member) return send(res, 401, { error: 'unauthorized' });
    const id = body && typeof body.client_capture_uuid === 'string' ? body.client_capture_uuid : '';
    if (!id || typeof body.transcript_jsonl !== 'string' || !body.transcript_jsonl) {
      return send(res, 422, { error: 'invalid', message: 'missing client_capture_uuid or transcript_jsonl' });
    }
    const known = model.captures.get(id);
    if (known) {
      known.posts += 1;
      return answer(res, 200, { id: known.meetingId, duplicate: true });
    }
    const meetingId = 'mtg_' + crypto.randomBytes(6).toString('hex');
    model.captures.set(id, { meetingId, body, posts: 1, member: member.id });
    return answer(res, 201, { id: meetingId });
  };

  routes['POST /api/desktop/v1/realtime/transcription-session'] = (req, res) => {
    if (!memberOf(req)) return send(res, 401, { error: 'unauthorized' });
    const t = model.transcription;
    if (!t) return send(res, 503, { error: 'unavailable' });
    model.sessionsMinted += 1;
    return send(res, 200, {
      value: t.secret,
      model: 'fake-transcribe',
      ws_url: t.url,
      session_ttl_seconds: 600,
      problem_banners: t.problemBanners === true,
      speaker_names: false,
      speaker_names_teams: false,
      mic_auto_select: true,
      shared_screens: false,
      speaker_separation: false,
      ...model.operator,
    });
  };
}
