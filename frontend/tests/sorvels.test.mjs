import test from 'node:test';
import assert from 'node:assert/strict';
import { viewsPage, fakeClock, page, settle, toasts, V1 } from './views-kit.mjs';

const rec = (status, extra = {}) => ({ available: true, title: 'Your 2026', subtitle: 'A year of meetings', year: 2026, member: 'me-1', deck: { key: 'k1', status, slides: [{ label: 'One' }, { label: 'Two' }] }, ...extra });

test('a service that keeps answering "none" is asked again only as a poll, 3 s apart, and the viewer ends slow', async () => {
  const opens = [];
  const { win, doc } = await viewsPage({ routes: { ['POST ' + V1 + 'sorvels/open']: () => (opens.push(clock.now), [200, rec('none')]) } });
  const clock = fakeClock(win, 1_000_000);
  page(win, 'openSorvels()');
  await settle(5);
  await clock.advance(10 * 60 * 1000);
  assert.equal(opens.length, 61, 'the first open and sixty polls');
  assert.ok(opens.slice(1).every((t, i) => t - opens[i] === 3000));
  assert.equal(doc.querySelector('.sv-l1').textContent, 'Your story is taking a while.');
});

test('slides must be PNG bytes; anything else is the failed state', async () => {
  const png = Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), Buffer.from('rest')]);
  let body = png;
  const { win, doc } = await viewsPage({ routes: { ['POST ' + V1 + 'sorvels/open']: () => [200, rec('ready')] } });
  const realFetch = win.fetch;
  win.fetch = async (url, opts) => (String(url).includes('/sorvels/slides/') ? new win.Response(body, { status: 200 }) : realFetch(url, opts));
  page(win, 'openSorvels()');
  await settle(20);
  assert.ok(doc.querySelector('.sv-slide').getAttribute('src').startsWith('data:image/png;base64,iVBORw0KGg'));
  assert.equal(doc.querySelector('.sv-count').textContent, '1 of 2');
  page(win, 'sorvelsReset()');
  body = Buffer.from('<svg onload=alert(1)>');
  page(win, 'openSorvels()');
  await settle(20);
  assert.equal(doc.querySelector('.sv-slide'), null);
  assert.equal(doc.querySelector('.sv-l1').textContent, 'Couldn’t put your story together.');
});

test('the hand-off opens only an https link', async () => {
  let url = 'http://localhost/signin?t=1';
  const { win, doc, bridge } = await viewsPage({ routes: { ['GET ' + V1 + 'sorvels/link?to=story']: () => [200, { url }] } });
  await page(win, "sorvelsHandOff('story')");
  assert.deepEqual(bridge.opened, []);
  assert.deepEqual(toasts(doc), ['Couldn’t open that — check your connection.']);
  url = 'https://tolm.example/signin?t=1';
  await page(win, "sorvelsHandOff('story')");
  await settle(5);
  assert.deepEqual(bridge.opened, [url]);
});

test('the card: " is ready" until opened, and closed for this year for this member only', async () => {
  let r = rec('ready');
  const { win, doc } = await viewsPage({ routes: { ['GET ' + V1 + 'sorvels']: () => [200, r] } });
  page(win, 'ensureHomeFrame()');
  await page(win, 'refreshSorvels({ force: true })');
  assert.equal(doc.querySelector('.sv-title').textContent, 'Your 2026 is ready');
  assert.equal(doc.querySelector('.sv-view').textContent, 'View →');
  doc.querySelector('.sv-close').click();
  assert.equal(doc.getElementById('home-sorvels'), null);
  r = rec('ready', { member: 'someone-else', opened: true });
  await page(win, 'refreshSorvels({ force: true })');
  assert.equal(doc.querySelector('.sv-title').textContent, 'Your 2026');
  assert.equal(doc.querySelector('.sv-view').textContent, 'Open →');
});

// A service whose story keeps naming the deck its slides refuse with 409.
async function refusingDeck() {
  const log = [];
  const { win, doc } = await viewsPage({
    routes: {
      ['GET ' + V1 + 'sorvels']: () => (log.push('story'), [200, rec('ready')]),
      ['POST ' + V1 + 'sorvels/open']: () => (log.push('open'), [200, rec('ready')]),
    },
  });
  const realFetch = win.fetch;
  // Past 20 slide requests the service stops answering, so a page that
  // loops fails the count below instead of spinning for ever.
  win.fetch = async (url, opts) => {
    if (!String(url).includes('/sorvels/slides/')) return realFetch(url, opts);
    log.push('slide');
    return log.filter((x) => x === 'slide').length > 20 ? new Promise(() => {}) : new win.Response('', { status: 409 });
  };
  const clock = fakeClock(win, 1_000_000);
  return { win, doc, log, clock };
}

for (const where of ['viewer', 'home cover']) {
  test(`a slide refused with 409 under the key just re-read is asked again only after a pause, a few times (${where})`, async () => {
    const { win, doc, log, clock } = await refusingDeck();
    if (where === 'viewer') page(win, 'openSorvels()');
    else {
      page(win, 'ensureHomeFrame()');
      page(win, 'refreshSorvels({ force: true })');
    }
    await settle(60);
    const slidesAtOnce = log.filter((x) => x === 'slide').length;
    assert.ok(slidesAtOnce <= 2, `no immediate re-ask: ${slidesAtOnce} slide requests before any pause`);
    await clock.advance(60 * 1000);
    await settle(20);
    const slides = log.filter((x) => x === 'slide').length;
    assert.ok(slides >= 2 && slides <= 6, `bounded: ${slides} slide requests in a minute`);
    const before = log.length;
    await clock.advance(10 * 60 * 1000);
    if (where === 'viewer') {
      assert.equal(log.length, before, 'nothing more is asked once it gave up');
      assert.equal(doc.querySelector('.sv-l1').textContent, 'Couldn’t put your story together.');
      // "Try again" starts a fresh, equally bounded round.
      doc.querySelector('.sv-retry').click();
      await settle(20);
      await clock.advance(60 * 1000);
      assert.ok(log.length - before <= 12, `the retry is bounded too: ${log.length - before} requests`);
    } else {
      assert.ok(log.length - before <= 2, 'the cover stops asking');
      assert.ok(doc.querySelector('#home-sorvels .sv-rings'), 'Home keeps the rings and shows no error');
      assert.deepEqual(toasts(doc), []);
    }
  });
}

test('a late slide of an older deck never paints the failed state over the current deck’s slide', async () => {
  const png = Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), Buffer.from('rest')]);
  let release;
  const held = new Promise((r) => (release = r));
  const { win, doc } = await viewsPage({ routes: { ['POST ' + V1 + 'sorvels/open']: () => [200, rec('ready')] } });
  const realFetch = win.fetch;
  win.fetch = async (url, opts) => {
    const u = String(url);
    if (!u.includes('/sorvels/slides/')) return realFetch(url, opts);
    if (u.includes('key=k1')) return held;
    return new win.Response(png, { status: 200 });
  };
  page(win, 'openSorvels()');
  await settle(20);
  page(win, `sorvelsAdopt(${JSON.stringify({ ...rec('ready'), deck: { key: 'k2', status: 'ready', slides: [{ label: 'New one' }, { label: 'New two' }] } })})`);
  await settle(20);
  assert.equal(doc.querySelector('.sv-slide').alt, 'New one');
  release(new win.Response(png, { status: 200 }));
  await settle(20);
  assert.equal(doc.querySelector('.sv-slide').alt, 'New one');
  assert.equal(doc.querySelector('.sv-l1'), null);
});

test('the close dot holds until reload when storage refuses writes', async () => {
  const { win, doc } = await viewsPage({ routes: { ['GET ' + V1 + 'sorvels']: () => [200, rec('ready')] } });
  win.Storage.prototype.setItem = () => {
    throw new Error('QuotaExceededError');
  };
  page(win, 'ensureHomeFrame()');
  await page(win, 'refreshSorvels({ force: true })');
  doc.querySelector('.sv-close').click();
  assert.equal(doc.getElementById('home-sorvels'), null);
  await page(win, 'refreshSorvels({ force: true })');
  assert.equal(doc.getElementById('home-sorvels'), null);
});
