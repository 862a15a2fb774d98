// boot.json as two viewers parse it, headless in chromium: speedscope (its own export of what it
// read) and the DevTools Performance panel that chromium ships (its trace engine's slices, and
// the tracks its panel shows). Each must hold every "X" event of the file, by track, name and
// length, with no warning; every image's load point must have its slice beside it, since
// neither viewer shows instant events; and no slice may be of zero length, which speedscope
// drops and DevTools draws as nothing.
//
//   node check-trace.mjs BOOT.json
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import url from 'node:url';
import {launch, Faults, readTrace} from './browser.mjs';

const here = path.dirname(url.fileURLToPath(import.meta.url));
const tracePath = process.argv[2];
if (!tracePath) {
  console.error('usage: node check-trace.mjs BOOT.json');
  process.exit(2);
}
const faults = new Faults(`check-trace: ${tracePath}`);
const trace = readTrace('check-trace', tracePath);
const events = Array.isArray(trace.traceEvents) ? trace.traceEvents : [];
const slices = events.filter((event) => event.ph === 'X');
const trackNames = new Map(events.filter((e) => e.ph === 'M' && e.name === 'thread_name').map((e) => [e.tid, e.args.name]));
if (slices.length === 0) {
  faults.add('no X events');
}
for (const slice of slices) {
  if (!(slice.dur > 0)) {
    faults.add(`"${slice.name}" at ${slice.ts} us has no length (dur ${slice.dur})`);
  }
}
const unshown = events.filter(
    (load) => load.ph === 'i' && !slices.some((slice) => slice.ts === load.ts && slice.name === load.name));
if (unshown.length !== 0) {
  faults.add(`${unshown.length} image loads (the first "${unshown[0].name}" at ${unshown[0].ts} us) have only an ` +
             'instant event, which no viewer shows');
}

// "tid name dur" of each slice, counted: what a viewer must give back.
const countOf = (keys) => {
  const counts = new Map();
  for (const key of keys) {
    counts.set(key, (counts.get(key) || 0) + 1);
  }
  return counts;
};
const wanted = countOf(slices.map((slice) => `${slice.tid} ${slice.name} ${slice.dur}`));
const compare = (viewer, got) => {
  let missing = 0;
  for (const [key, count] of wanted) {
    const has = got.get(key) || 0;
    if (has < count) {
      missing += count - has;
      if (missing <= 5) {
        faults.add(`${viewer}: has ${has} of the ${count} slices "${key}" (track, name, length in us)`);
      }
    }
  }
  let extra = 0;
  for (const [key, count] of got) {
    extra += Math.max(0, count - (wanted.get(key) || 0));
  }
  if (missing > 5) {
    faults.add(`${viewer}: ${missing} slices of the file missing in all`);
  }
  if (extra !== 0) {
    faults.add(`${viewer}: ${extra} slices that are not the file's`);
  }
};

const browser = await launch(['--remote-debugging-port=0']);
const warnings = {speedscope: [], devtools: []};
let shownTracks = [];
try {
  // speedscope: the trace through its file input, then its Export, which writes what it parsed.
  const downloads = fs.mkdtempSync(path.join(os.tmpdir(), 'zelmo-speedscope-'));
  const page = await browser.newPage();
  // speedscope's own warnings (a malformed nesting, a dropped event), not the browser's about
  // its software GPU.
  page.on('console', (message) => {
    const from = message.location().url || '';
    if ((message.type() === 'warn' || message.type() === 'error') && from.endsWith('.js')) {
      warnings.speedscope.push(message.text());
    }
  });
  const session = await page.createCDPSession();
  await session.send('Browser.setDownloadBehavior', {behavior: 'allow', downloadPath: downloads});
  await page.goto(url.pathToFileURL(path.join(here, 'node_modules/speedscope/dist/release/index.html')).href);
  const input = await page.waitForSelector('input[type=file]');
  await input.uploadFile(path.resolve(tracePath));
  const exportButton = await page.waitForFunction(
      () => [...document.querySelectorAll('div')].find((e) => e.children.length === 1 && e.textContent.endsWith('Export')),
      {timeout: 20000});
  await exportButton.click();
  let exported = null;
  for (let tries = 0; tries < 100 && exported === null; tries++) {
    const done = fs.readdirSync(downloads).find((name) => name.endsWith('.json'));
    if (done) {
      exported = JSON.parse(fs.readFileSync(path.join(downloads, done), 'utf8'));
    } else {
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  }
  fs.rmSync(downloads, {recursive: true, force: true});
  if (exported === null) {
    faults.add('speedscope: its export never arrived');
  } else {
    // A frame's name is the slice's name, then its args as JSON.
    const frames = exported.shared.frames.map((frame) => frame.name.replace(/ \{.*\}$/s, ''));
    const got = [];
    for (const profile of exported.profiles) {
      const tid = Number((/\(tid (\d+)\)$/.exec(profile.name) || [])[1]);
      const open = [];
      for (const event of profile.events) {
        if (event.type === 'O') {
          open.push(event);
        } else {
          const opened = open.pop();
          got.push(`${tid} ${frames[opened.frame]} ${Math.round(event.at - opened.at)}`);
        }
      }
    }
    compare('speedscope', countOf(got));
  }

  // DevTools: the trace engine of the panel chromium serves, inside the panel's own page, then the
  // tracks the panel shows once it has loaded the trace.
  const port = new URL(browser.wsEndpoint()).port;
  const target = (await browser.newPage()).target()._targetId;
  const devtools = await browser.newPage();
  await devtools.goto(
      `http://127.0.0.1:${port}/devtools/trace_app.html?ws=127.0.0.1:${port}/devtools/page/${target}&panel=timeline`,
      {waitUntil: 'networkidle0'});
  const parsed = await devtools.evaluate(async (traceEvents) => {
    const Trace = await import('/devtools/models/trace/trace.js');
    const model = Trace.TraceModel.Model.createWithAllHandlers();
    await model.parse(traceEvents, {metadata: {}, isFreshRecording: false});
    const data = model.parsedTrace(0).data;
    const slices = [];
    for (const [, process] of data.Renderer.processes) {
      for (const [tid, thread] of process.threads) {
        for (const entry of thread.entries) {
          slices.push(`${tid} ${entry.name} ${entry.dur}`);
        }
      }
    }
    const warnings = [...data.Warnings.perWarning.keys()];
    const Timeline = await import('/devtools/panels/timeline/timeline.js');
    const panel = Timeline.TimelinePanel.TimelinePanel.instance();
    await panel.loadFromEvents(traceEvents);
    for (let tries = 0; tries < 200 && !panel.hasActiveTrace(); tries++) {
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    const groups = panel.getFlameChart().getMainDataProvider().timelineData().groups.map((group) => group.name);
    return {slices, warnings, groups};
  }, events);
  warnings.devtools.push(...parsed.warnings);
  compare('DevTools', countOf(parsed.slices));
  shownTracks = parsed.groups;
  for (const [tid, name] of trackNames) {
    if (slices.some((slice) => slice.tid === tid) && !shownTracks.some((group) => group.startsWith(`${name} (`))) {
      faults.add(`DevTools: the panel shows no track "${name}"; it shows ${JSON.stringify(shownTracks)}`);
    }
  }
} finally {
  await browser.close();
}
for (const [viewer, list] of Object.entries(warnings)) {
  for (const warning of list.slice(0, 5)) {
    faults.add(`${viewer} warned: ${warning.slice(0, 200)}`);
  }
}
process.exit(faults.finish(`speedscope and DevTools each hold all ${slices.length} slices, no warning; ` +
                           `DevTools shows ${shownTracks.join(', ')}`));
