// The gene network of a report page in Chromium, driven as a user drives it: the slider moved to
// a large number of edges, moved again while that graph is still being laid out, then to its
// final value; an arrow key held on it, then a drag. Prints one line per step; exits 1 with the
// reason on the first fault.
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
  /* every layout started has ended, put in place or stopped: none can still come back */
  await page.waitForFunction(() => {
    const g = document.querySelector('#gene-graph');
    return +g.dataset.layouts > 0 && g.dataset.layoutsEnded === g.dataset.layouts;
  }, null, { timeout: 120000 });
  const shown = await page.evaluate(() => ({
    text: document.querySelector('#gene-network .controls span').textContent,
    edges: document.querySelector('#gene-network .graph').dataset.edges,
  }));
  console.log('laid out: ' + shown.text + '; the graph shows ' + shown.edges + ' edges');
  if (shown.edges !== String(final)) fail('the graph shows ' + shown.edges + ' edges, not the last value ' + final);

  /* the layouts the graph has started, the slider's value and what the graph shows */
  const state = () => page.evaluate(() => ({
    layouts: +document.querySelector('#gene-graph').dataset.layouts,
    value: +document.querySelector('#gene-network input[type=range]').value,
    text: document.querySelector('#gene-network .controls span').textContent,
  }));
  const restsAt = (n) => page.waitForFunction((n) => document.querySelector('#gene-graph').dataset.edges === String(n) &&
    document.querySelector('#gene-network .controls span').textContent.indexOf(n + ' of ') === 0 &&
    !/laying out|drawing/.test(document.querySelector('#gene-network .controls span').textContent), n, { timeout: 120000 });

  /* an arrow key held down (20 key presses, one release): the count follows every press, and
   * the graph is laid out once, after the release */
  const before = await state();
  await page.focus('#gene-network input[type=range]');
  for (let k = 0; k < 20; k++) await page.keyboard.down('ArrowRight');
  const held = await state();
  if (held.value !== before.value + 20) fail('20 presses moved the slider from ' + before.value + ' to ' + held.value);
  if (held.text.indexOf(held.value + ' of ') !== 0) fail('the count shows ' + held.text + ' while the slider is at ' + held.value);
  if (held.layouts !== before.layouts) fail((held.layouts - before.layouts) + ' layouts started while the key was held');
  await page.keyboard.up('ArrowRight');
  await restsAt(held.value);
  const keyed = await state();
  console.log('held key: ' + before.value + ' to ' + keyed.value + ', ' + (keyed.layouts - before.layouts) + ' layout');
  if (keyed.layouts !== before.layouts + 1) fail('20 key presses started ' + (keyed.layouts - before.layouts) + ' layouts');

  /* dragged: the count shows the value at every step of the drag, nothing is laid out until the
   * button is released, then the value reached is laid out once */
  const box = await page.evaluate(() => {
    const s = document.querySelector('#gene-network input[type=range]'), r = s.getBoundingClientRect();
    return { x: r.left, y: r.top + r.height / 2, w: r.width, at: (+s.value - +s.min) / (+s.max - +s.min) };
  });
  const x0 = box.x + 8 + (box.w - 16) * box.at;
  await page.mouse.move(x0, box.y);
  await page.mouse.down();
  let last = keyed.value;
  for (let k = 1; k <= 10; k++) {
    await page.mouse.move(x0 - 2 * k, box.y);
    const now = await state();
    if (now.text.indexOf(now.value + ' of ') !== 0) fail('while dragged to ' + now.value + ' the count shows ' + now.text);
    if (now.layouts !== keyed.layouts) fail('a layout started during the drag, at ' + now.value);
    last = now.value;
  }
  if (last >= keyed.value) fail('the drag did not move the slider: ' + last);
  await page.mouse.up();
  await restsAt(last);
  const dragged = await state();
  console.log('dragged: ' + keyed.value + ' to ' + dragged.value + ', ' + (dragged.layouts - keyed.layouts) + ' layout');
  if (dragged.layouts !== keyed.layouts + 1) fail('a drag started ' + (dragged.layouts - keyed.layouts) + ' layouts');
  if (errors.length) fail('page errors: ' + errors.join(' | '));
  await browser.close();
  console.log('OK');
})().catch((e) => fail(e.message));
