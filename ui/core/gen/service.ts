// Generated from contracts/service.json by scripts/gen-service-contract: edit the table, not this file.

export interface User {
  id: string;
  email: string;
  displayName: string;
  friendCode: string;
  persona: string;
  customPersonaPrompt: string;
  playthroughProfiles: Profile[];
  hidePresence: boolean;
  hideGame: boolean;
  voiceUsage: VoiceUsage;
}

export interface VoiceUsage {
  used: number;
  limit: number;
  blocked: boolean;
}

export interface Usage {
  limit: number | null;
  remaining: number | null;
}

export interface Profile {
  game: string;
  className: string;
  level: string;
  party: string;
  difficulty: string;
  notes: string;
}

export interface Game {
  name: string;
  slug: string;
  exe: string;
  steamAppId?: number | string;
  profileSchema?: unknown;
  [member: string]: unknown;
}

export interface ConversationSummary {
  id: string;
  title: string;
  pinned: boolean;
  lastMessageAt: string;
  createdAt: string;
  spoilerLevel: string;
  game: string | null;
}

export interface StoredMessage {
  role: string;
  content: string;
  createdAt: string;
  imageUrl?: string;
  videoId?: string;
  interrupted?: boolean;
}

export interface Friend {
  id: string;
  userId: string;
  displayName: string;
  online: boolean;
  game: string | null;
}

export interface FriendRequest {
  id: string;
  userId: string;
  displayName: string;
}

export interface Person {
  userId: string;
  displayName: string;
}

export interface Reaction {
  emoji: string;
  userId: string;
}

export interface Quote {
  id: string;
  fromName: string;
  text: string;
}

export interface DirectMessage {
  id: string;
  from: string;
  to: string;
  text: string;
  imageUrl: string | null;
  read: boolean;
  reactions: Reaction[];
  deleted: boolean;
  createdAt: string;
  clientId: string | null;
}

export interface GroupMessage {
  id: string;
  groupId: string;
  from: string;
  fromName: string;
  text: string;
  imageUrl: string | null;
  mentions: string[];
  replyTo: Quote | null;
  reactions: Reaction[];
  deleted: boolean;
  createdAt: string;
  clientId: string | null;
}

export interface Group {
  id: string;
  name: string;
  owner: string;
  members: Person[];
  memberCount: number;
  unread: number;
  mentionUnread: number;
  pinned: Quote | null;
  createdAt: string;
}

export interface EngineWork {
  threads: number;
  running: number;
  queued: number;
  queueLimit: number;
}

export interface EngineState {
  by: string;
  state: string;
  detail?: string;
  work?: EngineWork;
}

export interface Engines {
  answers: EngineState;
  speech: EngineState;
  hud: EngineState;
  video: EngineState;
  transcription: EngineState;
}

export interface Refusal {
  error: string;
  retryAfter?: number;
  used?: number;
  limit?: number;
  unavailable?: boolean;
  [member: string]: unknown;
}

/** The answer of each route, by method and path (path parameters in braces). */
export interface ServiceAnswers {
  "POST /auth/signup": {
    token: string;
    user: User;
  };
  "POST /auth/login": {
    token: string;
    user: User;
  };
  "GET /me": {
    user: User;
    usage: Usage;
  };
  "POST /me/profile": {
    playthroughProfiles: Profile[];
  };
  "DELETE /me/profile": {
    playthroughProfiles: Profile[];
  };
  "GET /games": {
    games: Game[];
  };
  "POST /game-request": {
    ok: boolean;
    duplicate: boolean;
    count: number;
  };
  "GET /steam/owned": {
    appids: number[];
  };
  "GET /health": {
    status: string;
    engines: Engines;
  };
  "POST /transcribe": {
    text: string;
    voiceUsage: VoiceUsage;
  };
  "POST /extract-hud": {
    hud?: Record<string, unknown>;
  };
  "POST /video-search": {
    conversationId?: string;
    videoId?: string;
    title?: string;
    reason?: string;
  };
  "GET /conversations": {
    conversations: ConversationSummary[];
  };
  "GET /conversations/latest": {
    conversation: ConversationSummary | null;
    messages: StoredMessage[];
  };
  "GET /conversations/{id}": {
    conversation: ConversationSummary;
    messages: StoredMessage[];
  };
  "GET /friends": {
    friends: Friend[];
  };
  "GET /friends/requests": {
    incoming: FriendRequest[];
    outgoing: FriendRequest[];
  };
  "POST /friends/request": {
    status: string;
  };
  "GET /blocks": {
    blocks: Person[];
  };
  "GET /dm/unread": {
    counts: Record<string, number>;
  };
  "GET /dm/{userId}": {
    messages: DirectMessage[];
  };
  "POST /dm/{userId}": {
    message: DirectMessage;
  };
  "POST /dm/message/{id}/react": {
    reactions: Reaction[];
  };
  "GET /groups": {
    groups: Group[];
  };
  "POST /groups": {
    group: Group;
  };
  "PATCH /groups/{id}": {
    group: Group;
  };
  "POST /groups/{id}/members": {
    group: Group;
  };
  "DELETE /groups/{id}/members/{userId}": {
    group: Group;
  };
  "GET /groups/{id}/messages": {
    messages: GroupMessage[];
  };
  "POST /groups/{id}/messages": {
    message: GroupMessage;
  };
  "POST /groups/{id}/pin": {
    group: Group;
  };
  "POST /groups/{id}/unpin": {
    group: Group;
  };
  "POST /group-message/{id}/react": {
    reactions: Reaction[];
  };
}

/** The events of each streamed answer, told apart by `type`. */
export interface ServiceStreams {
  "POST /chat":
    | { type: "meta"; conversationId?: string; profileUpdated?: boolean }
    | { type: "delta"; text: string }
    | { type: "error"; error: string };
}

export type ServiceRoute = keyof ServiceAnswers;
export type ServiceAnswer<R extends ServiceRoute> = ServiceAnswers[R];
export type ServiceEvent<R extends keyof ServiceStreams> = ServiceStreams[R];
/** What any refused call answers. */
export type ServiceRefusal = Refusal;
