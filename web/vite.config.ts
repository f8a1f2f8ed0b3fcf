import { resolve } from "node:path";
import { defineConfig } from "vite";

export default defineConfig({
  esbuild: { jsx: "automatic" },
  build: {
    outDir: resolve(__dirname, "../dist"),
    emptyOutDir: true,
    // Pictures stay files: the shell serves every file from its own table.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rollupOptions: {
      output: {
        // The main style sheet is "src"; everything else keeps its chunk name.
        assetFileNames: (asset) =>
          ["main.css", "styles.css"].includes(asset.names?.[0] ?? "") ? "assets/src-[hash][extname]" : "assets/[name]-[hash][extname]",
      },
      input: {
        main: resolve(__dirname, "index.html"),
        companion: resolve(__dirname, "companion.html"),
        identify: resolve(__dirname, "identify.html"),
      },
    },
  },
  server: { host: "127.0.0.1", port: 5173, strictPort: true },
  test: {
    environment: "jsdom",
    globals: true,
    include: ["tests/unit/**/*.test.ts?(x)"],
  },
});
