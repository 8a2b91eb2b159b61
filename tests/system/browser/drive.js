// Opens each page given on the command line in Chromium and has it drive the house, or show an image. Prints one JSON
// document: what each page saw, the status of every request that the browser sent, and what it wrote on the console.
// A page with a "file" is not fetched: the browser takes that file for what its URL gave, as it would from a site whose
// name has since been pointed at the house. `hostRules` say which names lead where.
"use strict";

const fs = require("fs");
const os = require("os");
const path = require("path");
const {chromium} = require("playwright-core");

async function main() {
  const {executable, pages, credentials, holdMs, hostRules} = JSON.parse(process.argv[2]);
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: executable,
    headless: true,
    chromiumSandbox: process.getuid() !== 0,  // the sandbox cannot start as root
    args: ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
           "--disable-component-update", "--disable-sync", `--host-resolver-rules=${hostRules || ""}`,
           // The server must stand alone: older and other browsers let a public page reach the house.
           "--disable-features=" + ["LocalNetworkAccessChecks", "BlockInsecurePrivateNetworkRequests",
                                    "PrivateNetworkAccessSendPreflights"].join(",")],
    httpCredentials: credentials || undefined,
  });
  try {
    const seen = [];
    for (const {url, target, mode, file, image} of pages) {
      const page = await context.newPage();
      if (file)
        await page.route(url, route => route.fulfill({contentType: "text/html", body: fs.readFileSync(file)}));
      const statuses = [];
      page.on("response", response => {
        if (response.url() !== url)
          statuses.push([response.request().method(), new URL(response.url()).pathname, response.status()]);
      });
      const messages = [];
      page.on("console", message => messages.push(message.text()));
      await page.goto(url);
      const done = image ? await page.evaluate(source => show(source), image)
                         : await page.evaluate(given => drive(...given), [target, mode, holdMs]);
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
