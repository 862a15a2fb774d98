// What the browser checks share: chromium under puppeteer-core, a fault list, and the report's
// marks.csv read as the report writes it.
import fs from 'node:fs';
import puppeteer from 'puppeteer-core';

export const kChromium = process.env.ZELMO_CHROMIUM || '/usr/bin/chromium';

// Chromium's sandbox refuses to run as root; anyone else keeps it.
export function launch(extra = []) {
  const root = typeof process.getuid === 'function' && process.getuid() === 0;
  return puppeteer.launch({
    executablePath: kChromium,
    headless: true,
    args: [...(root ? ['--no-sandbox'] : []), ...extra],
  });
}

export class Faults {
  constructor(check) {
    this.check = check;
    this.list = [];
  }
  add(text) {
    this.list.push(text);
  }
  // Exit status 0 with one line when all held, 1 with a line per fault.
  finish(summary) {
    if (this.list.length === 0) {
      console.log(`${this.check}: ${summary}`);
      return 0;
    }
    for (const fault of this.list.slice(0, 40)) {
      console.error(`${this.check}: ${fault}`);
    }
    if (this.list.length > 40) {
      console.error(`${this.check}: and ${this.list.length - 40} more faults`);
    }
    return 1;
  }
}

// A report's boot.json as read; a file that cannot be read or is no JSON ends the check with exit
// status 2 and the reason, under the check's name.
export function readTrace(check, tracePath) {
  try {
    return JSON.parse(fs.readFileSync(tracePath, 'utf8'));
  } catch (error) {
    console.error(`${check}: ${tracePath}: ${error.message}`);
    process.exit(2);
  }
}

// RFC 4180 rows of the report's marks.csv, header first.
export function csvRows(text) {
  const rows = [];
  let row = [];
  let field = '';
  let quoted = false;
  for (let at = 0; at < text.length; at++) {
    const c = text[at];
    if (quoted) {
      if (c === '"' && text[at + 1] === '"') {
        field += '"';
        at++;
      } else if (c === '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c === '"') {
      quoted = true;
    } else if (c === ',') {
      row.push(field);
      field = '';
    } else if (c === '\n') {
      row.push(field.replace(/\r$/, ''));
      rows.push(row);
      row = [];
      field = '';
    } else {
      field += c;
    }
  }
  if (field !== '' || row.length !== 0) {
    row.push(field);
    rows.push(row);
  }
  return rows;
}
