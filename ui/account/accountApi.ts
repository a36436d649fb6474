// The account calls of the settings; their answers' contents are not needed.
import { hostConfig } from "../host";
import { apiRequest } from "../core/api";

export const changeDisplayName = (displayName: string) =>
  apiRequest("/me/display-name", "POST", { displayName }, true);

export const changePassword = (currentPassword: string, newPassword: string) =>
  apiRequest("/auth/change-password", "POST", { currentPassword, newPassword }, true);

export const deleteAccount = (password: string) => apiRequest("/me/account", "DELETE", { password }, true);

export type PrivacyField = "hidePresence" | "hideGame";
export const setPrivacy = (field: PrivacyField, value: boolean) =>
  apiRequest("/me/privacy", "POST", { [field]: value }, true);

export type LegalPage = "privacy" | "terms";
export const legalUrl = (page: LegalPage) => `${hostConfig().serviceUrl}/legal/${page}`;
