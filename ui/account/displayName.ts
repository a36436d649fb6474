// The display name's length limits, shared by sign-up and the account section.
export const DISPLAY_NAME_MIN = 2;
export const DISPLAY_NAME_MAX = 32;
