// Bundles the benchmark's page script (argv[2]) into one classic script in
// the folder argv[3], with the front end's own build tool; run from the
// front end's folder so that the tool is found.
import { join } from "node:path";
import { pathToFileURL } from "node:url";

// Found from the working folder, not from this file's.
const { build } = await import(pathToFileURL(join(process.cwd(), "node_modules/vite/dist/node/index.js")).href);

const [entry, outDir] = process.argv.slice(2);
await build({
  configFile: false,
  logLevel: "warn",
  build: {
    lib: { entry, formats: ["iife"], name: "preblurBenchPage", fileName: () => "paint_page.js" },
    outDir,
    emptyOutDir: true,
  },
});
