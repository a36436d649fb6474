export { REPO, BUILD_DIR, HOST_BINARY, UI_DIR } from "./paths.mjs";
export { startDisplaySession, startProcess, waitFor, NOTIFICATION_DAEMON } from "./env.mjs";
export { startService, freePort, SERVICE_BINARY } from "./service.mjs";
export { startDriver, Session, WebDriverError } from "./webdriver.mjs";
export { startHost, startFullStack, startupTrace, HostError } from "./host.mjs";
export { x11 } from "./x11.mjs";
export { startPulse } from "./pulse.mjs";
export { spawnWindowsGame } from "./wine.mjs";
