// A browser caller's visit, for the websocket line's test: Debian's chromium, headless, driven
// over the DevTools protocol by puppeteer-core. Loads the door's page, goes to the main menu,
// reads the terminal's buffer back, types "4", Backspace, "2", Enter, runs the first program of
// category 2, and closes the tab. Each step prints "EVENT name" on stdout; a screen read back
// follows as 25 lines "CHARS text" and 25 lines "COLOURS hex", a foreground and a background
// digit per cell.
//   node visit.mjs URL CHROMIUM SCREENSHOT
import puppeteer from "puppeteer-core";

const [url, chromium, screenshot] = process.argv.slice(2);
const patience = 30000;
const say = (event, rows) => {
  console.log("EVENT " + event);
  for (const row of rows || []) console.log("CHARS " + row.map((cell) => cell[0]).join(""));
  for (const row of rows || []) {
    console.log("COLOURS " + row.map((cell) => cell[1].toString(16) + cell[2].toString(16)).join(""));
  }
};

// What row (from 1) shows from column (from 1) on.
async function shows(page, row, column, text) {
  return page.evaluate((row, column, text) => {
    const buffer = window.brenvix.term.buffer.active;
    const line = buffer.getLine(buffer.viewportY + row - 1);
    return line !== undefined &&
           line.translateToString(false, column - 1, column - 1 + text.length) === text;
  }, row, column, text);
}

async function until(page, test, ms = patience) {
  const deadline = Date.now() + ms;
  while (Date.now() < deadline) {
    if (await test()) return true;
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  return false;
}

// A key pressed while the door still draws its screen is flushed by its next wait: pressed again
// until the screen it leads to shows.
async function pressUntil(page, key, test) {
  const deadline = Date.now() + patience;
  while (Date.now() < deadline) {
    await page.keyboard.press(key);
    if (await until(page, test, 2500)) return true;
  }
  return false;
}

// Every cell: its character, and its colours as a PC has them (0-15; bold lifts 0-7).
async function cells(page) {
  return page.evaluate(() => {
    const buffer = window.brenvix.term.buffer.active;
    const rows = [];
    for (let y = 0; y < 25; ++y) {
      const line = buffer.getLine(buffer.viewportY + y);
      const row = [];
      for (let x = 0; x < 80; ++x) {
        const cell = line.getCell(x);
        let fg = cell.isFgDefault() ? 7 : cell.getFgColor();
        if (cell.isBold() && fg < 8) fg += 8;
        const bg = cell.isBgDefault() ? 0 : cell.getBgColor();
        row.push([cell.getChars() || " ", fg, bg]);
      }
      rows.push(row);
    }
    return rows;
  });
}

const kBanner = "Shareware Version Demo Node - Brenvix Door Menu";
const mainMenu = (page) => async () =>
  (await shows(page, 22, 16, kBanner)) && (await shows(page, 23, 31, " Press Q to Quit  "));
const categoryMenu = (page) => async () =>
  (await shows(page, 22, 16, kBanner)) &&
  (await shows(page, 23, 18, "Press R To Return To Menu   Press Q to Quit "));

async function visit(page) {
  await page.goto(url, { waitUntil: "load" });
  await page.waitForFunction(() => window.brenvix && window.brenvix.socket &&
                                   window.brenvix.socket.readyState === 1,
                             { timeout: patience });
  say("connected");
  if (!(await until(page, () => shows(page, 7, 20, "B ")))) return say("no marquee");
  const title = async () => (await shows(page, 22, 24, "Please Press Any Key To Continue")) &&
                            (await shows(page, 10, 29, "Brenvix Ver. 2.24 S/W "));
  if (!(await pressUntil(page, "Escape", title))) {
    return say("no title");
  }
  if (!(await pressUntil(page, "Escape", mainMenu(page)))) return say("no main menu");
  say("main menu", await cells(page));
  if (screenshot) await page.screenshot({ path: screenshot });
  if (!(await pressUntil(page, "4", () => shows(page, 23, 49, "4")))) return say("no echo");
  await page.keyboard.press("Backspace");
  if (!(await until(page, () => shows(page, 23, 49, " ")))) return say("no backspace");
  await page.keyboard.press("2");
  if (!(await until(page, () => shows(page, 23, 49, "2")))) return say("no 2");
  await page.keyboard.press("Enter");
  if (!(await until(page, categoryMenu(page)))) return say("no category menu");
  say("category menu", await cells(page));
  if (!(await pressUntil(page, "1", () => shows(page, 23, 62, "1")))) return say("no choice");
  await page.keyboard.press("Enter");
  if (!(await until(page, () => shows(page, 3, 12, "System News")))) return say("no door");
  say("door", await cells(page));
}

const browser = await puppeteer.launch({
  executablePath: chromium,
  headless: true,
  // Root in a container has no user namespaces for chromium's sandbox.
  args: ["--no-sandbox", "--disable-gpu", "--window-size=900,700"],
});
try {
  const page = await browser.newPage();
  await page.setViewport({ width: 900, height: 700 });
  await visit(page);
  // The tab closes with the visit still on.
  await page.close();
  say("tab closed");
} finally {
  await browser.close();
}
