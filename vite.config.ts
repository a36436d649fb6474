import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import { fileURLToPath } from "node:url";

const here = (p: string) => fileURLToPath(new URL(p, import.meta.url));

// The client document lives in assets/; the built client goes to build/ui, which the host embeds.
export default defineConfig({
  root: here("./assets"),
  base: "/",
  publicDir: false,
  plugins: [react()],
  build: {
    outDir: here("./build/ui"),
    emptyOutDir: true,
    target: "es2022",
    sourcemap: false,
  },
  test: {
    root: here("."),
    include: ["ui/**/*.test.{ts,tsx}"],
    environment: "jsdom",
  },
});
