import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { defineConfig, type Plugin } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

// The image-analysis runtime that the subject pre-blur loads at run time
// from the page's own assets: the classic loader the page uses and the
// module-worker variant, each a script and its WebAssembly.
const VISION_WASM_BASE = "mediapipe/wasm";
const VISION_WASM_FILES = [
  "vision_wasm_internal.js",
  "vision_wasm_internal.wasm",
  "vision_wasm_module_internal.js",
  "vision_wasm_module_internal.wasm",
];

// The package exports each runtime file under its own name.
const visionWasmFile = (name: string) => readFileSync(createRequire(import.meta.url).resolve(`@mediapipe/tasks-vision/${name}`));

// Copies the runtime into the build under its own names (no content hash:
// the library asks for these exact paths) and serves it on the dev server.
function visionWasmAssets(): Plugin {
  return {
    name: "zorvane-vision-wasm",
    generateBundle() {
      for (const name of VISION_WASM_FILES) {
        this.emitFile({ type: "asset", fileName: `${VISION_WASM_BASE}/${name}`, source: visionWasmFile(name) });
      }
    },
    configureServer(server) {
      server.middlewares.use(`/${VISION_WASM_BASE}/`, (req, res, next) => {
        const name = (req.url ?? "").replace(/^\/+/, "").split("?")[0];
        if (!VISION_WASM_FILES.includes(name)) return next();
        res.setHeader("Content-Type", name.endsWith(".wasm") ? "application/wasm" : "text/javascript");
        res.end(visionWasmFile(name));
      });
    },
  };
}

// The product settings the CMake build compiles in (see CMakeLists.txt);
// a build without them, and the tests, have none set.
function productSettings() {
  const file = process.env.ZORVANE_PRODUCT_SETTINGS;
  const read = file ? (JSON.parse(readFileSync(file, "utf8")) as Record<string, unknown>) : {};
  const text = (name: string) => (typeof read[name] === "string" ? (read[name] as string) : "");
  return { contactEmail: text("contactEmail"), webSite: text("webSite"), h3LicenseUrl: text("h3LicenseUrl") };
}

// The build goes to dist/ by default; the CMake target passes its own
// --outDir so that each build tree embeds its own copy.
export default defineConfig({
  plugins: [react(), tailwindcss(), visionWasmAssets()],
  base: "/",
  define: { __ZORVANE_PRODUCT__: JSON.stringify(productSettings()) },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // The program embeds every file of the build (the entry bundle, each
    // screen's chunk, the stylesheet and the media), so the page fetches
    // only what it has; nothing is inlined.
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 8192,
  },
  server: { port: 1420, strictPort: true },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["src/test/setup.ts"],
    restoreMocks: true,
  },
});
