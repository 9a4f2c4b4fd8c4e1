// The measured profiles of a report page as the page itself holds them in Chromium: the JSON
// document parsed in the browser once every view has drawn, then one line per asked cell, its
// value as JSON ("null" for a missing one). Exits 1 with the reason on the first fault.
//   node report_profiles.js CHROMIUM PAGE GENE:COLUMN...   (COLUMN counted from 0 among the samples)
const { fail, launch, newPage, gotoDrawn } = require('./report_browser.js');

const [exe, page_path, ...cells] = process.argv.slice(2);

(async () => {
  const browser = await launch(exe);
  const errors = [];
  const page = await newPage(browser, errors, { width: 1400, height: 1000 });
  await gotoDrawn(page, page_path);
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
