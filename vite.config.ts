import { defineConfig } from "vitest/config";
import { defaultClientConditions, type Plugin } from "vite";
import react from "@vitejs/plugin-react";
import { createHash } from "node:crypto";
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";

const here = (p: string) => fileURLToPath(new URL(p, import.meta.url));

// Voice detector files served from the client's asset root: the inference runtime's plain wasm CPU
// backend, and the two Silero model files taken from a pinned package and checked by hash.
const VOICE_FILES: { from: string; sha256?: string }[] = [
  { from: "node_modules/onnxruntime-web/dist/ort-wasm-simd-threaded.mjs" },
  { from: "node_modules/onnxruntime-web/dist/ort-wasm-simd-threaded.wasm" },
  {
    from: "node_modules/@ricky0123/vad-web/dist/silero_vad_v5.onnx",
    sha256: "2623a2953f6ff3d2c1e61740c6cdb7168133479b267dfef114a4a3cc5bdd788f",
  },
  {
    from: "node_modules/@ricky0123/vad-web/dist/silero_vad_legacy.onnx",
    sha256: "a35ebf52fd3ce5f1469b2a36158dba761bc47b973ea3382b3186ca15b1f5af28",
  },
];

function voiceFiles(): Plugin {
  return {
    name: "hinto-voice-files",
    apply: "build",
    generateBundle() {
      for (const f of VOICE_FILES) {
        const source = readFileSync(here(`./${f.from}`));
        if (f.sha256) {
          const got = createHash("sha256").update(source).digest("hex");
          if (got !== f.sha256) throw new Error(`${f.from}: sha256 ${got}, expected ${f.sha256}`);
        }
        this.emitFile({ type: "asset", fileName: f.from.split("/").pop()!, source });
      }
    },
  };
}

// The client document lives in assets/; the built client goes to build/ui, which the host embeds.
export default defineConfig({
  root: here("./assets"),
  base: "/",
  publicDir: false,
  plugins: [react(), voiceFiles()],
  // onnxruntime-web without its bundled copy of the wasm: the runtime loads ours from the asset root.
  resolve: { conditions: ["onnxruntime-web-use-extern-wasm", ...defaultClientConditions] },
  worker: { format: "es" },
  build: {
    outDir: here("./build/ui"),
    emptyOutDir: true,
    target: "es2022",
    sourcemap: false,
    chunkSizeWarningLimit: 1024,
    rolldownOptions: {
      // The voice engine is its own entry so that it loads on first use and keeps its export names.
      input: { index: here("./assets/index.html"), "voice-engine": here("./ui/assistant/voice/engine.ts") },
      preserveEntrySignatures: "exports-only",
      output: {
        entryFileNames: (chunk) => (chunk.name === "voice-engine" ? "voice-engine.js" : "assets/[name]-[hash].js"),
      },
    },
  },
  test: {
    root: here("."),
    include: ["ui/**/*.test.{ts,tsx}"],
    environment: "jsdom",
    setupFiles: ["ui/core/test-setup.ts"],
  },
});
