// Test double of the host side of the bridge, for unit tests: commands answer through the given
// handlers, unknown ones fail as the host does, and every call is recorded.
export type FakeHandler = (args: Record<string, unknown>) => unknown;
export interface FakeCall {
  cmd: string;
  args: Record<string, unknown>;
}

export function installFakeHost(handlers: Record<string, FakeHandler> = {}) {
  const calls: FakeCall[] = [];
  window.webkit = {
    messageHandlers: {
      hinto: {
        postMessage: async (m: unknown) => {
          const { cmd, args } = m as FakeCall;
          calls.push({ cmd, args });
          const h = handlers[cmd];
          if (!h) throw new Error(`command \`${cmd}\` not found`);
          return (await h(args)) ?? null;
        },
      },
    },
  };
  return { calls, handlers };
}
