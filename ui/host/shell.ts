// Remaining shell facilities: URL opener, notifications, application, process, secrets, autostart.
// Wrappers from contracts/host.json.
export * from "./gen/shell";
