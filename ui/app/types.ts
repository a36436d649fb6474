// The shell's own vocabulary: which view shows and where the session stands.

export type ViewName = "chat" | "history" | "library" | "friends" | "dm" | "group" | "settings";

export type SignInState = "loading" | "unauth" | "auth";
