// Unit tests render synchronously: every part fetched on first use is fetched before they start.
import { beforeAll } from "vitest";
import { preloadEveryPart } from "./onFirstUse";

beforeAll(preloadEveryPart);
