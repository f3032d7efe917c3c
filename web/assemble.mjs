// Puts the package, the script and the style into the page where its
// markers stand: node assemble.mjs PAGE PACKAGE OUTPUT. The package goes in
// as a text, ORVANE_PACKAGE, which the script imports from a Blob URL.
import { readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";

const [page, orvane, output] = process.argv.slice(2);
const here = dirname(page);
// A "</script" inside inline code would end the element early.
const inline = (text) => text.replaceAll("</script", "<\\/script");
const html = readFileSync(page, "utf8")
    .replace("/* STYLE */", () => readFileSync(join(here, "playground.css"), "utf8"))
    .replace("/* MODULE */", () => `const ORVANE_PACKAGE = ${inline(JSON.stringify(readFileSync(orvane, "utf8")))};`)
    .replace("/* SCRIPT */", () => inline(readFileSync(join(here, "playground.js"), "utf8")));
writeFileSync(output, html);
