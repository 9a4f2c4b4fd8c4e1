// What the report page tests share: Debian's Chromium started as these machines need it (no
// background networking; no sandbox only as root), and a page opened once every view has drawn,
// with the page's errors collected.
const { chromium } = require('playwright-core');

function fail(why) {
  console.log('FAULT ' + why);
  process.exit(1);
}

async function launch(exe) {
  const args = ['--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  return chromium.launch({ executablePath: exe, args, timeout: 60000 });
}

// A new page of browser (or of a context), its errors gathered in errors.
async function newPage(owner, errors, viewport) {
  const page = await owner.newPage(viewport ? { viewport } : undefined);
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  return page;
}

// page at page_path, once it says every view has drawn.
async function gotoDrawn(page, page_path, timeout) {
  await page.goto('file://' + page_path);
  await page.waitForFunction(() => document.body.dataset.views && document.body.dataset.views === document.body.dataset.viewsExpected,
    null, { timeout: timeout || 60000 });
}

module.exports = { fail, launch, newPage, gotoDrawn };
