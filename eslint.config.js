// Lint for the client: typescript-eslint's recommended rules, the rules of React hooks, and the
// layer check — host <- core (foundation) <- features <- app (shell). A feature reaches
// another feature only through that feature's index.ts.
import js from "@eslint/js";
import boundaries from "eslint-plugin-boundaries";
import reactHooks from "eslint-plugin-react-hooks";
import tseslint from "typescript-eslint";

const FEATURES = ["assistant", "game", "social", "account"];
const entry = { fileInternalPath: "index.ts" };

export default tseslint.config(
  { ignores: ["build/**", "node_modules/**", "bench/**", "tests/**", "service/**", "src/**", "assets/**"] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ["ui/**/*.{ts,tsx}"],
    plugins: { "react-hooks": reactHooks, boundaries },
    settings: {
      "import/resolver": { node: { extensions: [".ts", ".tsx", ".js"] } },
      // The entry point sits above every layer.
      "boundaries/ignore": ["ui/main.tsx"],
      "boundaries/elements": [
        { type: "host", pattern: "ui/host", partialMatch: false },
        { type: "core", pattern: "ui/core", partialMatch: false },
        { type: "app", pattern: "ui/app", partialMatch: false },
        { type: "feature", pattern: `ui/{${FEATURES.join(",")}}`, partialMatch: false, capture: ["name"] },
      ],
    },
    rules: {
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "error",
      "boundaries/no-unknown-files": "error",
      "boundaries/dependencies": [
        "error",
        {
          default: "disallow",
          message: "{{from.element.type}} may not import {{to.element.type}} here (layers: host <- core <- features <- app; other features only through their index.ts)",
          policies: [
            { from: { element: { type: "host" } }, allow: { to: { element: { type: "host" } } } },
            { from: { element: { type: "core" } }, allow: { to: { element: { types: ["host", "core"] } } } },
            {
              from: { element: { type: "feature" } },
              allow: [
                { to: { element: { types: ["host", "core"] } } },
                { to: { element: { type: "feature", ...entry } } },
              ],
            },
            {
              from: { element: { type: "app" } },
              allow: [
                { to: { element: { types: ["host", "core", "app"] } } },
                { to: { element: { type: "feature", ...entry } } },
              ],
            },
          ],
        },
      ],
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_", varsIgnorePattern: "^_" }],
    },
  },
);
