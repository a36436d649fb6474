// The account's public entry: sign-in and sign-up, the account section, privacy and legal links.
export { AccountSection } from "./AccountSection";
export { AuthScreen } from "./AuthScreen";
export { LegalLinks } from "./LegalLinks";
export { PrivacySwitches } from "./PrivacySwitches";
