// The service's records of the signed-in player that every part of the client reads (their shapes
// come from the service's contract).
export type { User as UserRecord, Usage as UsageRecord, VoiceUsage } from "./gen/service";
