// The assistant's single doorway to the client foundation (service client, session, texts, log).
export { ApiError, apiRequest, Deadline, errorMessage, fetchMe, parseBody, refusal, send, serviceRequest, timeLimits } from "../core/api";
export { logDebug, logError, logWarn } from "../core/log";
export { clampVolume } from "../core/prefs";
export type { Translate } from "../core/i18n/localizer";
export { useI18n } from "../core/i18n/react";
export { useMounted } from "../core/useMounted";
export { onFirstUse, ViewLoading } from "../core/onFirstUse";
export type { UsageRecord, UserRecord } from "../core/types";
export { SwitchRow } from "../core/controls";
