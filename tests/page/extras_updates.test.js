'use strict';
// The update check in headless Chromium: footer, automatic and manual checks, banners.
const test = require('node:test');
const assert = require('node:assert');
const x = require('./extras_support');
const { LOAD, DAY, HOUR, TEXT, ANSWERS, SITE } = x;
const { setup, bannerTexts, stored, scriptProblems, openedUrls, waitForSettled, waitForBanner } = x;

x.useBrowser();

test('footer version, Help, and the automatic check four seconds after the version', async (t) => {
  const { page, shell, site, problems } = await setup(t, { answer: 'newer' });
  assert.strictEqual(await page.textContent('#ver'), 'Version 0.6.0');
  assert.strictEqual(await page.isChecked('#auto-update'), true);

  await page.clock.runFor(3990);
  assert.strictEqual(site.hits, 0);
  await page.clock.runFor(20);
  await waitForBanner(page, TEXT.newer);
  assert.strictEqual(site.hits, 1);
  assert.strictEqual(await stored(page, 'updChecked'), String(LOAD + 1 + 4010));
  assert.strictEqual(await page.getAttribute('.upd-banner button.link', 'title'), 'Dismiss');
  assert.strictEqual(await page.textContent('.upd-banner button.link'), '✕');

  await page.click('.upd-banner button.primary-sm:text-is("Get it")');
  assert.strictEqual(await page.locator('.upd-banner').count(), 0);
  await page.click('#open-help');
  await page.clock.runFor(1);
  assert.deepStrictEqual(await openedUrls(shell), [`${SITE}/`, `${SITE}/help/`]);

  // The check runs once per launch.
  await page.clock.runFor(2 * DAY);
  assert.strictEqual(site.hits, 1);
  assert.deepStrictEqual(scriptProblems(problems), []);
});

test('manual checks: each answer of the site gives its banner, never a script error', async (t) => {
  const { page, site, problems } = await setup(t, { stored: { noUpdateCheck: '1', updChecked: String(LOAD) } });
  const cases = [
    ['newer', TEXT.newer, true],
    ['same', TEXT.upToDate, true],
    ['noVersion', TEXT.upToDate, true],
    ['jsonOn404', TEXT.newer, true], // JSON counts whatever the status
    ['notJson', TEXT.offline, false],
    ['failure', TEXT.offline, false],
  ];
  let now = LOAD + 1;
  for (const [answer, text, storesTime] of cases) {
    await page.evaluate(() => localStorage.setItem('updChecked', '5'));
    site.answer = answer;
    await page.clock.runFor(1000);
    now += 1000;
    // The banner may lie over the footer's buttons: dismiss it first, as a user would.
    if (await page.locator('.upd-banner').count()) await page.click('.upd-banner button.link');
    await page.click('#check-updates');
    await waitForBanner(page, text);
    assert.deepStrictEqual(await bannerTexts(page), [text], answer);
    assert.strictEqual(await stored(page, 'updChecked'), storesTime ? String(now) : '5', answer);
  }
  assert.strictEqual(site.hits, cases.length);
  assert.deepStrictEqual(scriptProblems(problems), []);
});

test('the automatic check across launches: stored values, answers and failing storage', async (t) => {
  const cases = [
    // [name, options, requests made, banner, updChecked afterwards (undefined: not looked at)]
    ['read 23 hours ago', { stored: { updChecked: String(LOAD - 23 * HOUR) }, answer: 'newer' }, 0, null, String(LOAD - 23 * HOUR)],
    ['read 24 hours ago', { stored: { updChecked: String(LOAD - DAY) }, answer: 'newer' }, 1, TEXT.newer, String(LOAD + 4001)],
    ['stored time not a number', { stored: { updChecked: 'soon' }, answer: 'newer' }, 1, TEXT.newer, String(LOAD + 4001)],
    ['turned off', { stored: { noUpdateCheck: '1' }, answer: 'newer' }, 0, null, null],
    ['turned back on', { stored: { noUpdateCheck: '0' }, answer: 'newer' }, 1, TEXT.newer, String(LOAD + 4001)],
    ['up to date: silent', { answer: 'same' }, 1, null, String(LOAD + 4001)],
    ['offline: silent, nothing stored', { answer: 'failure' }, 1, null, null],
    ['not JSON: silent, nothing stored', { answer: 'notJson' }, 1, null, null],
    ['failing storage: checks at every launch', { failingStorage: true, answer: 'newer' }, 1, TEXT.newer, undefined],
  ];
  for (const [name, options, hits, banner, checked] of cases) {
    await t.test(name, async (st) => {
      const { page, site, problems } = await setup(st, options);
      assert.strictEqual(await page.isChecked('#auto-update'), options.stored?.noUpdateCheck !== '1');
      await page.clock.runFor(4000);
      if (banner) await waitForBanner(page, banner);
      else if (hits) await waitForSettled(page, hits);
      assert.strictEqual(site.hits, hits);
      assert.deepStrictEqual(await bannerTexts(page), banner ? [banner] : []);
      if (checked !== undefined) assert.strictEqual(await stored(page, 'updChecked'), checked);
      assert.deepStrictEqual(scriptProblems(problems), []);
    });
  }
});

test('unticking the box before four seconds stops this launch’s check; ticking stores "0"', async (t) => {
  const { page, site } = await setup(t, { answer: 'newer' });
  await page.clock.runFor(2000);
  await page.uncheck('#auto-update');
  assert.strictEqual(await stored(page, 'noUpdateCheck'), '1');
  await page.clock.runFor(3000);
  assert.strictEqual(site.hits, 0);
  await page.check('#auto-update');
  assert.strictEqual(await stored(page, 'noUpdateCheck'), '0');
});

test('banner lifetimes: a newer banner replaces the older and outlives its timer', async (t) => {
  const { page } = await setup(t, { stored: { noUpdateCheck: '1' } });
  await page.click('#check-updates');
  await waitForBanner(page, TEXT.upToDate);
  await page.clock.runFor(10000);
  await page.route(`${SITE}/version.json`, ANSWERS.failure);
  await page.click('#check-updates');
  await waitForBanner(page, TEXT.offline);
  assert.deepStrictEqual(await bannerTexts(page), [TEXT.offline]);
  await page.clock.runFor(10000); // the first banner's 20 s end here
  assert.deepStrictEqual(await bannerTexts(page), [TEXT.offline]);
  await page.clock.runFor(9980);
  assert.deepStrictEqual(await bannerTexts(page), [TEXT.offline]);
  await page.clock.runFor(30);
  assert.deepStrictEqual(await bannerTexts(page), []);

  await page.click('#check-updates');
  await waitForBanner(page, TEXT.offline);
  await page.click('.upd-banner button.link');
  assert.deepStrictEqual(await bannerTexts(page), []);
});
