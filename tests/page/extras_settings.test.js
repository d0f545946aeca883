'use strict';
// The maker's site and support address are one build setting: the page reads them from the shell's
// config, the content-security policy lets the page reach that site, and every address the page
// opens lies inside the URL scope built from it.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const serve = require('./serve');
const x = require('./extras_support');
const { TEXT, setup, openedUrls, waitForBanner } = x;

const ROOT = path.join(__dirname, '..', '..');
const BUILD = process.env.SRL_BUILD_DIR || path.join(ROOT, 'build');

// The setting as the build made it (its generated header), else the default in the build files.
function builtSettings() {
  const header = path.join(BUILD, 'generated', 'build_settings.hpp');
  if (fs.existsSync(header)) {
    const text = fs.readFileSync(header, 'utf8');
    const site = /#define SRL_BUILD_SITE "([^"]*)"/.exec(text);
    const email = /#define SRL_BUILD_SUPPORT_EMAIL "([^"]*)"/.exec(text);
    assert.ok(site && email, `unexpected ${header}`);
    return { site: site[1], supportEmail: email[1], from: header };
  }
  const cmake = fs.readFileSync(path.join(ROOT, 'app', 'CMakeLists.txt'), 'utf8');
  const site = /set\(SRL_SITE "([^"]*)" CACHE/.exec(cmake);
  const email = /set\(SRL_SUPPORT_EMAIL "([^"]*)" CACHE/.exec(cmake);
  assert.ok(site && email, 'app/CMakeLists.txt no longer declares SRL_SITE and SRL_SUPPORT_EMAIL');
  return { site: site[1], supportEmail: email[1], from: 'app/CMakeLists.txt' };
}

// The URL scope as the shell builds it from the setting: "*" stands for any text.
function scopeOf(site) {
  return [`${site}/*`, site, 'mailto:*'];
}

function inScope(patterns, url) {
  return patterns.some((p) => {
    const re = new RegExp('^' + p.split('*').map((s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')).join('.*') + '$');
    return re.test(url);
  });
}

const settings = builtSettings();

test('the page tests serve the page with the policy and config of the build setting', () => {
  assert.strictEqual(serve.SITE, settings.site, settings.from);
  assert.strictEqual(serve.SUPPORT_EMAIL, settings.supportEmail, settings.from);
  const connect = serve.CSP.split('; ').find((d) => d.startsWith('connect-src '));
  assert.ok(connect.split(' ').slice(1).includes(settings.site), serve.CSP);
});

test('no page file names the site or the support address itself', () => {
  const host = new URL(settings.site).host;
  for (const name of fs.readdirSync(path.join(ROOT, 'src'))) {
    const text = fs.readFileSync(path.join(ROOT, 'src', name), 'utf8');
    assert.ok(!text.includes(host), `${name} names ${host}`);
    assert.ok(!text.includes(settings.supportEmail), `${name} names ${settings.supportEmail}`);
  }
});

test('the scope matcher itself', () => {
  const scope = scopeOf('https://site.test');
  const cases = [
    ['https://site.test/', true],
    ['https://site.test/help/', true],
    ['https://site.test', true],
    ['mailto:a@b?subject=x&body=y', true],
    ['http://site.test/', false],
    ['https://site.test.evil/', false],
    ['https://other.test/help/', false],
    ['tel:123', false],
  ];
  for (const [url, allowed] of cases) assert.strictEqual(inScope(scope, url), allowed, url);
});

x.useBrowser();

test('every address the page requests or opens agrees with the policy and the scope', async (t) => {
  const { page, shell, site, problems } = await setup(t, { answer: 'newer', stored: { noUpdateCheck: '1' } });
  assert.deepStrictEqual(await page.evaluate(() => window.__stillreel.config), {
    site: settings.site,
    supportEmail: settings.supportEmail,
  });
  await page.click('#open-help');
  await page.click('#check-updates');
  await waitForBanner(page, TEXT.newer);
  assert.strictEqual(site.hits, 1, 'the version file was asked for on the configured site');
  await page.click('.upd-banner button.primary-sm');
  await page.click('#report-bug');
  await page.fill('.fb-text', 'x');
  await page.click('.modal-actions button:text-is("Email it")');
  await waitForBanner(page, TEXT.openingWhole);

  const urls = await openedUrls(shell);
  assert.deepStrictEqual(
    urls.map((u) => u.slice(0, u.indexOf('?') > 0 ? u.indexOf('?') : undefined)),
    [`${settings.site}/help/`, `${settings.site}/`, `mailto:${settings.supportEmail}`]
  );
  for (const url of urls) assert.ok(inScope(scopeOf(settings.site), url), url);
  assert.ok(!problems.some((p) => p.includes('policy violation')), problems.join('\n'));
});
