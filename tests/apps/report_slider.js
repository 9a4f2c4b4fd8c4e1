// The gene network of a report page in Chromium, driven as a user drives it: the slider moved to
// a large number of edges, moved again while that graph is still being laid out, then to its
// final value. Prints one line per step; exits 1 with the reason on the first fault.
//   node report_slider.js CHROMIUM PAGE LARGE FINAL
const { fail, launch, newPage, gotoDrawn } = require('./report_browser.js');

const [exe, page_path, large, final] = process.argv.slice(2);

(async () => {
  const browser = await launch(exe);
  const errors = [];
  const page = await newPage(browser, errors, { width: 1400, height: 1000 });
  await gotoDrawn(page, page_path);
  const count = () => page.evaluate(() => document.querySelector('#gene-network .controls span').textContent);
  const slide = (n) => page.evaluate((n) => {
    const s = document.querySelector('#gene-network input[type=range]');
    s.value = String(n);
    s.dispatchEvent(new Event('change'));
  }, n);
  console.log('opened: ' + await count());

  /* a large graph is laid out while the page answers */
  await slide(large);
  const during = await count();
  if (during.indexOf('laying out ' + large + ' edges') < 0) fail('no layout note while ' + large + ' edges are laid out: ' + during);
  console.log('while laid out: ' + during);
  /* moved again before it is done: the last value wins */
  await slide(final);
  await page.waitForFunction((n) => {
    const t = document.querySelector('#gene-network .controls span').textContent;
    return t.indexOf('laying out') < 0 && t.indexOf(n + ' of ') === 0;
  }, final, { timeout: 120000 });
  /* give a stopped layout the time to come back, if it wrongly would */
  await page.waitForTimeout(500);
  const shown = await page.evaluate(() => ({
    text: document.querySelector('#gene-network .controls span').textContent,
    edges: document.querySelector('#gene-network .graph').dataset.edges,
  }));
  console.log('laid out: ' + shown.text + '; the graph shows ' + shown.edges + ' edges');
  if (shown.edges !== String(final)) fail('the graph shows ' + shown.edges + ' edges, not the last value ' + final);
  if (errors.length) fail('page errors: ' + errors.join(' | '));
  await browser.close();
  console.log('OK');
})().catch((e) => fail(e.message));
