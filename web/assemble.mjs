// Puts the package, the worker, the script and the style into the page
// where its markers stand: node assemble.mjs PAGE PACKAGE OUTPUT. The
// package and the worker go in as texts, ORVANE_PACKAGE and ORVANE_WORKER,
// of which the script makes its Worker and its reader from Blob URLs.
import { readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";

const [page, orvane, output] = process.argv.slice(2);
const here = dirname(page);
// A "</script" inside inline code would end the element early.
const inline = (text) => text.replaceAll("</script", "<\\/script");
const asText = (name, file) => `const ${name} = ${inline(JSON.stringify(readFileSync(file, "utf8")))};`;
const html = readFileSync(page, "utf8")
    .replace("/* STYLE */", () => readFileSync(join(here, "playground.css"), "utf8"))
    .replace("/* MODULE */", () => asText("ORVANE_PACKAGE", orvane) + "\n" + asText("ORVANE_WORKER", join(here, "worker.js")))
    .replace("/* SCRIPT */", () => inline(readFileSync(join(here, "playground.js"), "utf8")));
writeFileSync(output, html);
