import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

// The build goes to dist/ by default; the CMake target passes its own
// --outDir so that each build tree embeds its own copy.
export default defineConfig({
  plugins: [react(), tailwindcss()],
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // One script bundle and one stylesheet: the program embeds the files
    // and the page must never fetch a chunk it does not have.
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
