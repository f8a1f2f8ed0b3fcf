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
