// The assistant's single doorway to the client foundation (service client, session, texts, log).
export { ApiError, apiRequest, errorMessage, fetchMe, refusal, sessionStore } from "../core/api";
export { logError } from "../core/log";
export type { Translate } from "../core/i18n/localizer";
export { useI18n } from "../core/i18n/react";
export type { ChatMessage, UsageRecord, UserRecord } from "../core/types";

import { sessionStore } from "../core/api";
import { hostConfig } from "../host";

export const serviceUrl = () => hostConfig().serviceUrl;
export const getToken = () => sessionStore().get();
