// Puts the module, the script and the style into the page where its
// markers stand: node assemble.mjs PAGE MODULE OUTPUT.
import { readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";

const [page, module, output] = process.argv.slice(2);
const here = dirname(page);
// A "</script" inside inline code would end the element early.
const inline = (text) => text.replaceAll("</script", "<\\/script");
const html = readFileSync(page, "utf8")
    .replace("/* STYLE */", () => readFileSync(join(here, "playground.css"), "utf8"))
    .replace("/* MODULE */", () => inline(readFileSync(module, "utf8")))
    .replace("/* SCRIPT */", () => inline(readFileSync(join(here, "playground.js"), "utf8")));
writeFileSync(output, html);
