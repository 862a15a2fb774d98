// timeline.svg as chromium lays it out: every label's box from the browser itself (getBBox), no
// two labels overlapping, nothing outside the canvas, at most 1600 px tall, and the ten slowest
// images named in the picture: by their sampled time where the report had samples (boot.json's
// sampledUs), else by the time until the next load (marks.csv), as the picture's bars are drawn.
//
//   node check-timeline.mjs TIMELINE.svg MARKS.csv [BOOT.json]
import fs from 'node:fs';
import path from 'node:path';
import {launch, Faults, csvRows, readTrace} from './browser.mjs';

const kMaximumHeight = 1600;
const kSlowestNamed = 10;
// Two boxes that share less than this much of a pixel each way only touch.
const kTouch = 0.5;

const [svgPath, csvPath, tracePath] = process.argv.slice(2);
if (!svgPath || !csvPath) {
  console.error('usage: node check-timeline.mjs TIMELINE.svg MARKS.csv [BOOT.json]');
  process.exit(2);
}
const faults = new Faults(`check-timeline: ${svgPath}`);

// The images in load order, and the time each had until the next load (the last: until the end).
const rows = csvRows(fs.readFileSync(csvPath, 'utf8'));
const header = rows.shift() || [];
const column = (name) => header.indexOf(name);
const [startAt, durationAt, moduleAt, kindAt] = ['start_us', 'duration_us', 'module', 'kind'].map(column);
if ([startAt, durationAt, moduleAt, kindAt].includes(-1)) {
  console.error(`check-timeline: ${csvPath}: not a marks.csv with a kind column`);
  process.exit(2);
}
let endUs = 0;
for (const row of rows) {
  endUs = Math.max(endUs, Number(row[startAt]) + Number(row[durationAt] || 0));
}
const images = rows.filter((row) => row[kindAt] === 'image').map((row) => ({name: row[moduleAt], start: Number(row[startAt])}));
images.forEach((image, index) => {
  image.until = (index + 1 < images.length ? images[index + 1].start : endUs) - image.start;
  image.time = image.until;
  image.order = index;
});

// The sampled time of each image, in load order, where boot.json's image slices carry it. The
// picture draws an image without samples 1 us wide, so it is ranked so too.
let sampled = false;
if (tracePath) {
  const trace = readTrace('check-timeline', tracePath);
  const slices = (trace.traceEvents || []).filter((event) => event.ph === 'X' && event.args?.kind === 'image');
  sampled = slices.some((slice) => 'sampledUs' in slice.args);
  if (sampled) {
    if (slices.length !== images.length || slices.some((slice, index) => slice.args.module !== images[index].name)) {
      faults.add(`boot.json's ${slices.length} image slices are not marks.csv's ${images.length} images in load order`);
    } else {
      slices.forEach((slice, index) => {
        images[index].time = Math.max(Number(slice.args.sampledUs) || 0, 1);
      });
    }
  }
}
const timeOf = sampled ? 'sampled' : 'until the next load';
// The longest first, the earliest loaded of equals, as the picture names them.
const slowest = [...images].sort((a, b) => b.time - a.time || a.order - b.order).slice(0, kSlowestNamed);

const browser = await launch();
let laid;
try {
  const page = await browser.newPage();
  await page.goto('file://' + path.resolve(svgPath), {waitUntil: 'load'});
  laid = await page.evaluate(() => {
    const svg = document.querySelector('svg');
    if (!svg) {
      return null;
    }
    const box = (element) => {
      const b = element.getBBox();
      return {x: b.x, y: b.y, width: b.width, height: b.height};
    };
    return {
      width: svg.width.baseVal.value,
      height: svg.height.baseVal.value,
      texts: [...svg.querySelectorAll('text')].map((element) => ({text: element.textContent, box: box(element)})),
      shapes: [...svg.querySelectorAll('rect, line, path')]
          .filter((element) => element.getAttribute('width') !== '100%')
          .map((element) => ({tag: element.tagName, box: box(element)})),
    };
  });
} finally {
  await browser.close();
}
if (laid === null) {
  faults.add('no <svg> element');
  process.exit(faults.finish(''));
}

if (laid.height > kMaximumHeight) {
  faults.add(`${laid.height} px tall, more than ${kMaximumHeight}`);
}
const outside = (box) =>
  box.x < -kTouch || box.y < -kTouch || box.x + box.width > laid.width + kTouch || box.y + box.height > laid.height + kTouch;
for (const text of laid.texts) {
  if (outside(text.box)) {
    faults.add(`label "${text.text}" at ${JSON.stringify(text.box)} reaches outside the ${laid.width} x ${laid.height} canvas`);
  }
}
for (const shape of laid.shapes) {
  if (outside(shape.box)) {
    faults.add(`a ${shape.tag} at ${JSON.stringify(shape.box)} reaches outside the canvas`);
  }
}
// Labels sorted by their left edge: each is compared with those that start before it ends.
const texts = laid.texts.filter((text) => text.box.width > 0).sort((a, b) => a.box.x - b.box.x);
for (let at = 0; at < texts.length; at++) {
  const a = texts[at].box;
  for (let next = at + 1; next < texts.length && texts[next].box.x < a.x + a.width - kTouch; next++) {
    const b = texts[next].box;
    if (b.y < a.y + a.height - kTouch && a.y < b.y + b.height - kTouch) {
      faults.add(`labels "${texts[at].text}" and "${texts[next].text}" overlap`);
    }
  }
}
for (const image of slowest) {
  if (!laid.texts.some((text) => text.text.split(' ')[0] === image.name)) {
    faults.add(`image ${image.name} (${(image.time / 1000).toFixed(3)} ms ${timeOf}) is not named`);
  }
}
process.exit(
    faults.finish(`${laid.texts.length} labels, none overlapping, all inside ${laid.width} x ${laid.height} px; ` +
                  `the ${slowest.length} slowest images (${timeOf}) named`));
