// Steps the Story sources tests share, taken through the page as a member
// would. `exec` runs a script in the main page (pageHelpers' exec).
import { waitFor } from './app.mjs';

// Waits for the native story sources signed in with the word list.
export function storySourcesReady(exec, what = 'the native story sources signed in with the word list') {
  return waitFor(() => exec('return !!storiesSrc().snap && storiesSrc().snap.signed_in === true && storiesSrc().snap.terms_loaded === true'), {
    what,
    timeout: 60000,
  });
}

// Types a story seed into the seed form and sends it; done when the page
// says it is in the inbox.
export async function typeSeed(exec, title, what, why) {
  await exec('storiesSrc().seedForm = true; storiesInboxRender(); return true;');
  await waitFor(() => exec("return !!document.querySelector('form[data-src-seed]')"), { what: 'the seed form' });
  await exec(
    `const f = document.querySelector('form[data-src-seed]');
     f.querySelector('[name="title"]').value = arguments[0];
     f.querySelector('[name="whatHappened"]').value = arguments[1];
     f.querySelector('[name="whyItMattered"]').value = arguments[2];
     f.requestSubmit(); return true;`,
    [title, what, why],
  );
  await waitFor(() => exec("return storiesSrc().notice.includes('It is in your inbox')"), { what: 'the saved notice' });
}

// A typed seed, scanned into the inbox: answers its note's id.
export async function typeSeedIntoInbox(app, exec, title, what, why) {
  await typeSeed(exec, title, what, why);
  await app.execAsync('const done = arguments[arguments.length - 1]; storiesSourcesScan().then(() => { storiesInboxRender(); done(true); }, () => done(false));');
  return waitFor(() => exec('const n = storiesMacNotes().find((x) => x.title === arguments[0]); return n ? n.id : null;', [title]), { what: 'the note in the inbox' });
}
