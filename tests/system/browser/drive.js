// Opens each page given on the command line in Chromium and has it drive the house. Prints one JSON document: what
// each page saw, the status of every request that the browser sent to the house, and what it wrote on the console.
"use strict";

const fs = require("fs");
const os = require("os");
const path = require("path");
const {chromium} = require("playwright-core");

async function main() {
  const {executable, house, pages, credentials, holdMs} = JSON.parse(process.argv[2]);
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: executable,
    headless: true,
    chromiumSandbox: process.getuid() !== 0,  // the sandbox cannot start as root
    args: ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
           "--disable-component-update", "--disable-sync"],
    httpCredentials: credentials || undefined,
  });
  try {
    const seen = [];
    for (const {url, target, mode} of pages) {
      const page = await context.newPage();
      const statuses = [];
      page.on("response", response => {
        if (response.url().startsWith(house))
          statuses.push([response.request().method(), new URL(response.url()).pathname, response.status()]);
      });
      const messages = [];
      page.on("console", message => messages.push(message.text()));
      await page.goto(url);
      const done = await page.evaluate(given => drive(...given), [target, mode, holdMs]);
      seen.push({url, done, statuses, messages});
      await page.close();
    }
    process.stdout.write(JSON.stringify(seen));
  } finally {
    await context.close();
    fs.rmSync(profile, {recursive: true, force: true});
  }
}

main().catch(error => {
  console.error(error);
  process.exit(1);
});
