// The page's typed calls of the desktop core: a command name must be one of
// the core's table (commands.ts, made from the same rows as the core's), and
// its arguments and reply are the types its row names.

// The shell's untyped bridge (src/bridge.ts, beside this folder).
import { invoke as shellInvoke } from "../bridge";
import type { CommandName, Commands } from "./commands";
import { readServiceReply, type ApiReplies } from "./serviceReplies";
import type { ApiOperation, ApiOperations } from "./types";

export type { CommandName } from "./commands";

export type CommandArguments<N extends CommandName> = Commands[N]["arguments"];
export type CommandReply<N extends CommandName> = Commands[N]["reply"];

/** The commands whose arguments are exactly `A`, such as every command that takes a recording id. */
export type CommandsTaking<A> = {
  [N in CommandName]: [CommandArguments<N>] extends [A] ? ([A] extends [CommandArguments<N>] ? N : never) : never;
}[CommandName];

// The argument object may be left out when every member is optional.
type ArgumentList<N extends CommandName> =
  Record<string, never> extends CommandArguments<N> ? [args?: CommandArguments<N>] : [args: CommandArguments<N>];

type PayloadList<K extends ApiOperation> =
  Record<string, never> extends ApiOperations[K] ? [payload?: ApiOperations[K]] : [payload: ApiOperations[K]];

/**
 * Calls a command of the desktop core. Resolves with its JSON result;
 * rejects with its CommandError object, or with the shell's text when the
 * call never reached a command (bad arguments, refused).
 */
export function invoke<N extends CommandName>(command: N, ...args: ArgumentList<N>): Promise<CommandReply<N>> {
  return shellInvoke<CommandReply<N>>(command, (args[0] ?? {}) as Record<string, unknown>);
}

/**
 * A request to the service through the core's api_request, by the kinds the
 * core routes. A reply its kind's reader refuses rejects with a
 * ServiceReplyError.
 */
export async function apiRequest<K extends ApiOperation>(
  operation: K,
  ...payload: PayloadList<K>
): Promise<ApiReplies[K]> {
  return readServiceReply(operation, await invoke("api_request", { operation, payload: payload[0] ?? {} }));
}
