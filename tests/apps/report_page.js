// A report page in Chromium as a reader meets it: the first screen, the width at two window
// sizes, a module's gene list against modules.tsv (read in the page and exported as TSV) and the
// network of its genes against gene_edges.tsv, the gene search and the neighbourhood it opens,
// the way back, and a neighbourhood opened from a gene table. Prints one line per finding; exits
// 1 with the reason on the first fault.
//   node report_page.js CHROMIUM PAGE MODULES_TSV GENE
// MODULES_TSV is the folder's modules.tsv (gene_edges.tsv beside it); GENE a gene to search for.
const fs = require('fs');
const os = require('os');
const path = require('path');
const { fail, launch, newPage, gotoDrawn } = require('./report_browser.js');

const [exe, page_path, modules_path, gene] = process.argv.slice(2);

const unquote = (c) => (c.length >= 2 && c[0] === '"' && c[c.length - 1] === '"' ? c.slice(1, -1).replace(/""/g, '"') : c);
/* the edges of gene_edges.tsv in the file's order (its ranking), [source, target], self edges left out */
function edgesOf(text) {
  return text.split('\n').slice(1).filter((l) => l.length).map((l) => l.split('\t').slice(0, 2).map(unquote)).filter((e) => e[0] !== e[1]);
}
/* the page's bounds: a module's network draws its first 150 edges; a neighbourhood the gene's first
 * 60 edges and the first 200 among its neighbours */
const MODULE_EDGES = 150, HOOD_EDGES = 60, HOOD_AMONG = 200;
/* the edges a neighbourhood of gene holds, as "source\ttarget", in the order of its table */
function hoodOf(edges, gene) {
  const own = edges.filter((e) => e[0] === gene || e[1] === gene).slice(0, HOOD_EDGES);
  const near = new Set(own.map((e) => (e[0] === gene ? e[1] : e[0])));
  const among = edges.filter((e) => e[0] !== gene && e[1] !== gene && near.has(e[0]) && near.has(e[1])).slice(0, HOOD_AMONG);
  return own.concat(among).map((e) => e.join('\t'));
}

/* the genes of each top module in modules.tsv, unquoted as its writer quotes them */
function modulesOf(text) {
  const lines = text.split('\n').filter((l) => l.length);
  const head = lines[0].split('\t'), top = head.indexOf('top_module');
  const genes = {};
  for (const l of lines.slice(1)) {
    const c = l.split('\t');
    (genes[c[top]] = genes[c[top]] || []).push(unquote(c[0]));
  }
  return genes;
}

(async () => {
  const browser = await launch(exe);
  const downloads = fs.mkdtempSync(path.join(os.tmpdir(), 'korvel-page-'));
  const errors = [], outside = [];
  for (const width of [1400, 800]) {
    const context = await browser.newContext({ viewport: { width, height: 1000 }, acceptDownloads: true });
    const page = await newPage(context, errors);
    page.on('request', (r) => { if (!/^(file|blob|data):/.test(r.url())) outside.push(r.url()); });
    await gotoDrawn(page, page_path, 120000);
    const w = await page.evaluate(() => ({ scroll: document.documentElement.scrollWidth, client: document.documentElement.clientWidth }));
    console.log(width + ' px: page ' + w.scroll + ' px wide in a window of ' + w.client);
    if (w.scroll > w.client) fail('sideways scrolling at ' + width + ' px: ' + w.scroll + ' > ' + w.client);
    if (width !== 1400) { await context.close(); continue; }

    /* the first screen: the text of what lies in the top 1000 px */
    const first = await page.evaluate(() => {
      const out = [];
      const walk = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
      for (let n = walk.nextNode(); n; n = walk.nextNode()) {
        const r = document.createRange();
        r.selectNodeContents(n);
        const b = r.getBoundingClientRect();
        if (b.height > 0 && b.top < 1000 && n.parentElement.offsetParent !== null) out.push(n.textContent);
      }
      const set = document.querySelector('#settings table');
      const sb = set ? set.getBoundingClientRect() : null;
      return { text: out.join(' '), settings: !!(sb && sb.height > 0 && sb.top < 1000) };
    });
    const genes = /(\d+) genes \u00d7/.exec(first.text), sdim = /This page shows sdim (\d+)/.exec(first.text);
    const mods = (first.text.match(/module \d+/g) || []).filter((v, k, a) => a.indexOf(v) === k);
    console.log('first screen: ' + (genes ? genes[1] : 'no') + ' genes; sdim ' + (sdim ? sdim[1] : 'none') + '; ' + mods.length +
      ' modules named; settings table ' + (first.settings ? 'shown' : 'not shown'));

    /* every module's gene list: as the page lists it and as it exports it */
    const want = modulesOf(fs.readFileSync(modules_path, 'utf8'));
    const edges = edgesOf(fs.readFileSync(path.join(path.dirname(modules_path), 'gene_edges.tsv'), 'utf8'));
    const topOf = {};
    for (const m of Object.keys(want)) for (const g of want[m]) topOf[g] = m;
    const tableEdges = (sel) => page.evaluate((sel) => Array.from(document.querySelectorAll(sel + ' tbody tr'))
      .map((r) => r.children[0].textContent + '\t' + r.children[1].textContent), sel);
    const numbers = await page.evaluate(() => Array.from(document.querySelectorAll('#module-bar button')).map((b) => b.dataset.module));
    let same = 0;
    const drawnModules = [];
    for (const m of numbers) {
      await page.click('#card-modules button[data-module="' + m + '"]');
      await page.waitForFunction((m) => document.querySelector('#module-view').dataset.module === m, m);
      const listed = await page.evaluate(() => Array.from(document.querySelectorAll('#module-genes tbody tr')).map((r) => r.firstChild.textContent));
      const [dl] = await Promise.all([page.waitForEvent('download'), page.click('#module-genes button:has-text("export TSV")')]);
      const file = path.join(downloads, 'm' + m + '.tsv');
      await dl.saveAs(file);
      const exported = modulesOf(fs.readFileSync(file, 'utf8'))[m] || [];
      const expect = (want[m] || []).slice().sort();
      const a = exported.slice().sort(), shown = listed.slice().sort();
      if (JSON.stringify(a) !== JSON.stringify(expect)) fail('module ' + m + ': exported ' + a.length + ' genes, modules.tsv has ' + expect.length);
      if (expect.length <= 200 && JSON.stringify(shown) !== JSON.stringify(expect)) fail('module ' + m + ': the page lists ' + shown.length + ' genes, modules.tsv has ' + expect.length);
      same++;
      /* the network of its genes: the first edges of gene_edges.tsv between two of them */
      const inside = edges.filter((e) => topOf[e[0]] === m && topOf[e[1]] === m).slice(0, MODULE_EDGES);
      await page.waitForFunction((m) => document.querySelector('#module-net').dataset.drawn === m, m);
      const graph = await page.evaluate(() => {
        const g = document.querySelector('#module-view #module-genes-graph');
        return g ? +g.dataset.edges : document.querySelector('#module-view #module-genes-none') ? 0 : -1;
      });
      if (graph !== inside.length) fail('module ' + m + ': its network draws ' + graph + ' edges, gene_edges.tsv has ' + inside.length + ' to draw');
      if (inside.length) {
        const listed = await tableEdges('#module-edges');
        const first = inside.slice(0, listed.length).map((e) => e.join('\t'));
        if (!listed.length || JSON.stringify(listed) !== JSON.stringify(first)) fail('module ' + m + ': its edge table lists ' + listed.join(', ') + ', not ' + first.join(', '));
      }
      drawnModules.push(m + ':' + graph);
    }
    console.log('module gene lists equal to modules.tsv: ' + same + ' of ' + numbers.length);
    console.log('module networks equal to gene_edges.tsv: ' + drawnModules.join(' '));

    /* the search selects the gene asked for, and its edges are drawn */
    await page.fill('#gene-search', gene);
    await page.press('#gene-search', 'Enter');
    await page.waitForFunction((g) => document.querySelector('#gene-graph').dataset.selected === g, gene, { timeout: 20000 });
    const found = await page.evaluate(() => ({ title: document.querySelector('#gene-info h3').textContent, note: document.querySelector('#search-note').textContent }));
    console.log('search: ' + found.title + ' selected' + (found.note ? '; ' + found.note : ''));
    if (found.title !== gene) fail('the search shows ' + found.title + ', not ' + gene);

    /* the neighbourhood the search opens: the gene's own edges (those outside the strongest drawn
     * included) and those among its neighbours, as gene_edges.tsv orders them */
    const hood = (g) => page.waitForFunction((g) => { const h = document.querySelector('#gene-hood'); return !h.hidden && h.dataset.gene === g; }, g);
    await hood(gene);
    const want_hood = hoodOf(edges, gene), listed = await tableEdges('#hood-table');
    const hood_edges = await page.evaluate(() => +document.querySelector('#gene-hood').dataset.edges);
    if (JSON.stringify(listed) !== JSON.stringify(want_hood)) fail('the neighbourhood of ' + gene + ' lists ' + listed.length + ' edges, gene_edges.tsv gives ' + want_hood.length);
    if (hood_edges !== want_hood.length) fail('the neighbourhood of ' + gene + ' draws ' + hood_edges + ' edges, not ' + want_hood.length);
    console.log('neighbourhood: ' + gene + ' with ' + listed.length + ' edges as in gene_edges.tsv');
    /* the way back: the network as it was, the gene still selected there */
    await page.click('#hood-back');
    await page.waitForFunction(() => document.querySelector('#gene-hood').hidden && !document.querySelector('#gene-graph').hidden);
    const kept = await page.evaluate(() => document.querySelector('#gene-graph').dataset.selected);
    if (kept !== gene) fail('back in the network, ' + kept + ' is selected, not ' + gene);
    /* from a gene table: a module's first gene; the browser's back closes it */
    const other = await page.evaluate(() => document.querySelector('#module-genes tbody tr button[data-gene]').dataset.gene);
    await page.click('#module-genes tbody tr button[data-gene]');
    await hood(other);
    await page.goBack();
    await page.waitForFunction(() => document.querySelector('#gene-hood').hidden);
    console.log('back: to the network; ' + other + ' opened from its module\'s table, closed by the browser\'s back');
    const times = await page.evaluate(() => ({ first: document.body.dataset.firstViews, all: document.body.dataset.drawnMs }));
    console.log('first views drawn in ' + times.first + ' ms, every view in ' + times.all + ' ms');
    await context.close();
  }
  if (errors.length) fail('page errors: ' + errors.join(' | '));
  if (outside.length) fail('requests outside the file: ' + outside.join(' '));
  await browser.close();
  console.log('OK');
})().catch((e) => fail(e.message));
