// The measured profiles of a report page as the page itself holds them in Chromium: the JSON
// document parsed in the browser once every view has drawn, then one line per asked cell, its
// value as JSON ("null" for a missing one). Exits 1 with the reason on the first fault.
//   node report_profiles.js CHROMIUM PAGE GENE:COLUMN...   (COLUMN counted from 0 among the samples)
const { chromium } = require('playwright-core');

const [exe, page_path, ...cells] = process.argv.slice(2);

function fail(why) {
  console.log('FAULT ' + why);
  process.exit(1);
}

(async () => {
  const args = ['--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const browser = await chromium.launch({ executablePath: exe, args, timeout: 60000 });
  const page = await browser.newPage({ viewport: { width: 1400, height: 1000 } });
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  await page.goto('file://' + page_path);
  await page.waitForFunction(() => document.body.dataset.views && document.body.dataset.views === document.body.dataset.viewsExpected,
    null, { timeout: 60000 });
  const p = await page.evaluate(() => JSON.parse(document.getElementById('korvel-document').textContent).profiles);
  if (!p) fail('the page holds no profiles');
  console.log('columns: ' + p.replicate.length + ' replicate labels, ' + p.time.length + ' times');
  for (const c of cells) {
    const at = c.lastIndexOf(':'), gene = c.slice(0, at), j = +c.slice(at + 1);
    if (!(gene in p.genes)) fail('no profile of ' + gene);
    if (p.genes[gene].length !== p.time.length) fail(gene + ' has ' + p.genes[gene].length + ' values for ' + p.time.length + ' columns');
    console.log(gene + ' ' + j + ': ' + JSON.stringify(p.genes[gene][j]));
  }
  if (errors.length) fail('page errors: ' + errors.join(' | '));
  await browser.close();
  console.log('OK');
})().catch((e) => fail(e.message));
