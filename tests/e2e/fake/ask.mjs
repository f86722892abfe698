// The asking side of the fake service: Ask answers over all meetings, a
// folder or a series, a meeting's chat, and recipes (switched on or off
// per workspace, authoring, packs, review, runs, follow-ups, saving to
// notes, agenda points and history). Tests shape it through svc.model.ask:
//
//   const a = svc.model.ask;
//   a.answer = (body) => ({ answer, lead, citations, follow_ups })  // POST ask
//   a.chat = (id, body) => ({ answer, message_id, word_fix })        // meeting chat
//   a.recipes = { enabled, may_author, reviews_member_recipes, list: [...] }
//   a.pack = { current, choices, suggest_customer }                 // per meeting
//   a.runFor = (body, recipe) => ({ ...run fields })                 // POST recipes/run
//
// Every route can still be scripted to fail through svc.script.

const V1 = '/api/desktop/v1/';

export function install(ctx) {
  const { routes, pattern, send, memberOf } = ctx;
  const authed = (handler) => (req, res, ...rest) => (memberOf(req) ? handler(req, res, ...rest) : send(res, 401, { error: 'unauthorized' }));
  let runSeq = 0;
  const a = {
    answer: (body) => ({
      answer: 'We agreed to ship the beta on Friday. Pricing stays open.\n- Bea owns the launch note\n- Cy checks the numbers',
      citations: [{ meeting_id: 'h1', title: 'Weekly sync 2', date: new Date(Date.now() - 8 * 86400e3).toISOString(), snippet: 'Ship the beta on Friday.' }],
      follow_ups: ['Who owns pricing?', 'What is still open?'],
      _asked: body,
    }),
    chat: (id, body) => ({ answer: 'In **' + id + '** you decided:\n- ship on Friday', message_id: 'c' + Date.now(), word_fix: null, _asked: body }),
    recipes: {
      enabled: true,
      may_author: true,
      reviews_member_recipes: false,
      authorable_moments: { after: 'After', across: 'Across', before: 'Before' },
      authorable_outputs: { markdown: 'Notes', email: 'Email' },
      authorable_packs: { customer_call: 'Customer call', one_on_one: '1:1' },
      list: [
        { key: 'weekly_recap', name: 'Weekly recap', description: 'What happened across this week’s meetings', moment: 'across', featured: true, source: 'system', used: 3, prompt: 'Summarise the week.' },
        { key: 'decision_history', name: 'Decision history', description: 'Every decision, newest first', moment: 'across', source: 'system', used: 1, prompt: 'List decisions.' },
        { key: 'follow_up_email', name: 'Follow-up email', description: 'A short email to everyone who was there', moment: 'after', featured: true, source: 'system', prompt: 'Write the email.' },
        { key: 'prep_points', name: 'Prep points', description: 'What to raise before it starts', moment: 'before', source: 'system', handler: 'open_items' },
        { key: 'board_prep', name: 'Board prep', description: 'Numbers the board asks about', moment: 'before', source: 'workspace', made_by: 'Bea Ortiz', prompt_hidden: true },
      ],
    },
    pack: { current: 'general', choices: { general: 'General', customer_call: 'Customer call', one_on_one: '1:1' }, suggest_customer: true },
    runs: new Map(),
    runFor: (body, recipe) => ({
      recipe_name: recipe ? recipe.name : body.recipe,
      title: body.folder_id ? 'This folder' : body.series_id ? 'This series' : 'Last 7 days',
      moment: recipe ? recipe.moment : 'across',
      body_markdown: '**Three meetings** this week.\n- Shipped the beta\n- Hired a designer',
      items: [{ text: 'Beta feedback' }, { text: 'Pricing page' }],
      citations: [{ meeting_id: 'h0', title: 'Weekly sync 1', date: new Date(Date.now() - 86400e3).toISOString(), snippet: 'Beta is out.' }],
      can_add_to_agenda: true,
    }),
    agendaAdded: [],
  };
  ctx.model.ask = a;
  const find = (key) => a.recipes.list.find((r) => r.key === key);
  const keyOf = (m) => decodeURIComponent(m[1]);

  routes['POST ' + V1 + 'ask'] = authed((req, res, url, body) => {
    const out = a.answer(body || {});
    delete out._asked;
    send(res, 200, out);
  });

  pattern('POST', /^\/api\/desktop\/v1\/meetings\/([^/]+)\/chat$/, authed((req, res, url, body, m) => {
    const out = a.chat(keyOf(m), body || {});
    delete out._asked;
    send(res, 200, out);
  }));

  routes['GET ' + V1 + 'recipes'] = authed((req, res, url) => {
    const r = a.recipes;
    if (!r.enabled) return send(res, 200, { enabled: false });
    const moment = url.searchParams.get('moment');
    const meeting = url.searchParams.get('meeting_id');
    let list = r.list;
    if (moment) list = list.filter((x) => x.moment === moment);
    if (meeting) list = list.filter((x) => x.moment === 'before' || x.moment === 'after');
    send(res, 200, {
      enabled: true, may_author: r.may_author, reviews_member_recipes: r.reviews_member_recipes, moment: moment || '',
      authorable_moments: r.authorable_moments, authorable_outputs: r.authorable_outputs, authorable_packs: r.authorable_packs,
      recipes: list, ...(meeting ? { pack: a.pack } : {}),
    });
  });

  routes['POST ' + V1 + 'recipes/pack'] = authed((req, res, url, body) => {
    if (!body || !a.pack.choices[body.pack]) return send(res, 400, { message: 'That kind of meeting isn’t offered.' });
    a.pack.current = body.pack;
    send(res, 200, { pack: body.pack });
  });

  routes['POST ' + V1 + 'recipes/run'] = authed((req, res, url, body) => {
    const recipe = body && find(body.recipe);
    if (!recipe && body && body.recipe !== 'open_todos') return send(res, 404, { message: 'That recipe isn’t available any more.' });
    const run = { id: 'run' + ++runSeq, created_at: new Date().toISOString(), turns: [], ...a.runFor(body, recipe) };
    a.runs.set(run.id, run);
    send(res, 200, { run });
  });

  routes['GET ' + V1 + 'recipes/runs'] = authed((req, res) => {
    const runs = [...a.runs.values()].reverse().map(({ id, recipe_name, title, created_at }) => ({ id, recipe_name, title, created_at }));
    send(res, 200, { runs });
  });

  const runRe = (tail) => new RegExp('^/api/desktop/v1/recipes/runs/([^/]+)' + tail + '$');
  pattern('GET', runRe(''), authed((req, res, url, body, m) => {
    const run = a.runs.get(keyOf(m));
    return run ? send(res, 200, { run }) : send(res, 404, { message: 'That answer is gone.' });
  }));
  pattern('DELETE', runRe(''), authed((req, res, url, body, m) => {
    a.runs.delete(keyOf(m));
    send(res, 204);
  }));
  pattern('POST', runRe('/follow-up'), authed((req, res, url, body, m) => {
    const run = a.runs.get(keyOf(m));
    if (!run) return send(res, 404, { message: 'That answer is gone.' });
    run.turns = [...run.turns, { role: 'user', content: body.question }, { role: 'assistant', content: 'About “' + body.question + '”: the beta and pricing.' }];
    send(res, 200, { run });
  }));
  pattern('POST', runRe('/save-to-notes'), authed((req, res, url, body, m) => (a.runs.has(keyOf(m)) ? send(res, 201, { id: 'note-' + keyOf(m) }) : send(res, 404, {}))));
  pattern('POST', runRe('/agenda'), authed((req, res, url, body, m) => {
    const fresh = (body.indexes || []).filter((i) => !a.agendaAdded.includes(keyOf(m) + ':' + i));
    fresh.forEach((i) => a.agendaAdded.push(keyOf(m) + ':' + i));
    send(res, 200, { added: fresh.length });
  }));

  // Authoring: the member's own recipes.
  const editorBody = (body) => ({ name: body.name, moment: body.moment, prompt: body.instructions, description: body.description || '', pack: body.pack || null, output: body.output || 'markdown' });
  routes['POST ' + V1 + 'recipes'] = authed((req, res, url, body) => {
    if (!body || !body.name || !body.instructions) return send(res, 422, { message: 'Give it a name and a prompt.' });
    const recipe = { key: 'mine_' + ++runSeq, mine: true, source: 'personal', share_state: null, ...editorBody(body) };
    a.recipes.list.push(recipe);
    send(res, 201, { recipe });
  });
  const recipeRe = (tail) => new RegExp('^/api/desktop/v1/recipes/([^/]+)' + tail + '$');
  pattern('GET', recipeRe(''), authed((req, res, url, body, m) => {
    const recipe = find(keyOf(m));
    return recipe ? send(res, 200, { recipe }) : send(res, 404, { message: 'Not found' });
  }));
  pattern('PATCH', recipeRe(''), authed((req, res, url, body, m) => {
    const recipe = find(keyOf(m));
    if (!recipe || !recipe.mine) return send(res, 403, { message: 'Only its author can change it.' });
    Object.assign(recipe, editorBody(body));
    send(res, 200, { recipe });
  }));
  pattern('DELETE', recipeRe(''), authed((req, res, url, body, m) => {
    const recipe = find(keyOf(m));
    if (!recipe || !recipe.mine) return send(res, 403, { message: 'Only its author can delete it.' });
    a.recipes.list = a.recipes.list.filter((r) => r !== recipe);
    send(res, 204);
  }));
  pattern('POST', recipeRe('/copy'), authed((req, res, url, body, m) => {
    const src = find(keyOf(m));
    if (!src) return send(res, 404, { message: 'Not found' });
    const recipe = { ...src, key: 'mine_' + ++runSeq, mine: true, source: 'personal', share_state: null, featured: false, made_by: undefined };
    a.recipes.list.push(recipe);
    send(res, 201, { recipe });
  }));
  pattern('POST', recipeRe('/propose'), authed((req, res, url, body, m) => {
    const recipe = find(keyOf(m));
    if (!recipe || !recipe.mine) return send(res, 403, { message: 'Only its author can share it.' });
    const proposed = !!a.recipes.reviews_member_recipes;
    recipe.share_state = proposed ? 'waiting' : 'shared';
    send(res, 200, { proposed });
  }));
  pattern('DELETE', recipeRe('/share'), authed((req, res, url, body, m) => {
    const recipe = find(keyOf(m));
    const stopped = !!recipe && !!recipe.share_state;
    if (recipe) recipe.share_state = null;
    send(res, 200, { stopped });
  }));
}
