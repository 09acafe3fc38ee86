// The typed bridge: every back-end command with its argument object and its answer, every event
// with its payload, and every error code, in one list each. Views call `invoke`, `optional` and
// `listen` from here, so a misspelt name or an argument of the wrong shape fails the type check
// instead of failing at run time. The answer types say as much as the page reads (see types.ts);
// a view that reads more of an answer widens its type there.
import { invokeRaw, listenRaw } from "./bridge";
import type {
  SyncOutcome,
  SyncStatus,
  BackupMeta,
  Builds,
  DiscInfo,
  FolderListing,
  GameLog,
  InputMapView,
  Jobs,
  ModsView,
  OnlineStarted,
  PathKind,
  PlayHistory,
  PlayStarted,
  Prereqs,
  RebuildRequest,
  SystemCheckRow,
  ReportInfo,
  SavesOverview,
  SavesReport,
  Settings,
  ShaderCacheInfo,
  Status,
  SteamAdded,
  SteamStatus,
  UpdateInfo,
} from "./types";

type None = Record<string, never>;
// How the page wants pictures: by address, or inline as data URLs (also what a shell that serves
// no files gives for "address").
type Pictures = "address" | "data" | null;

// name: [arguments, answer]
export interface Commands {
  ask_to_notify: [None, null];
  builds_at: [{ path: string }, Builds];
  cancel_rebuild: [None, null];
  cancel_setup: [None, null];
  check_prereqs: [None, Prereqs];
  check_updates: [{ online: boolean }, UpdateInfo];
  create_play_shortcut: [None, string];
  disc_status: [None, DiscInfo];
  eject_disc: [None, DiscInfo];
  find_port_dirs: [None, Builds[]];
  finder_icon: [{ set: boolean }, boolean];
  frontend_log: [{ message: string }, null];
  get_input_map: [None, InputMapView];
  get_jobs: [None, Jobs];
  get_settings: [None, Settings];
  // pictures: "address" (an addition) asks for the disc's pictures by address, which the
  // browser keeps; without it they come as data URLs.
  get_status: [{ pictures: Pictures }, Status];
  install_clt: [None, null];
  install_deps: [None, null];
  launch_preview: [{ settings: Settings }, string];
  list_folder: [{ path: string | null }, FolderListing];
  list_mods: [None, ModsView];
  list_screens: [None, string[]];
  log_paths: [None, Record<string, string>];
  mount_image: [{ path: string }, DiscInfo];
  notify: [{ title: string; body: string; view: string }, null];
  open_url: [{ url: string }, null];
  path_kinds: [{ paths: string[] }, PathKind[]];
  play: [{ diagnostic: boolean }, PlayStarted];
  play_history: [None, PlayHistory];
  play_online: [None, OnlineStarted];
  pull_sources: [None, null];
  read_game_log: [{ maxBytes: number | null; offset: number | null }, GameLog];
  report_capture: [None, ReportInfo];
  report_delete: [{ id: string }, null];
  report_info: [None, ReportInfo | null];
  report_list: [None, ReportInfo[]];
  report_triage: [{ id: string }, ReportInfo];
  report_zip: [{ id: string; notes: string }, ReportInfo];
  reset_input_map: [None, null];
  reveal: [{ path: string }, null];
  save_input_map: [{ bindings: InputMapView["bindings"] }, string];
  save_settings: [{ settings: Settings }, null];
  saves_backup: [{ side: string; user: string; slot: string | null }, BackupMeta | null];
  saves_copy: [{ from: string; to: string; user: string; slot: string }, SavesReport];
  saves_delete_backup: [{ id: string }, null];
  saves_delete_slot: [{ side: string; user: string; slot: string }, BackupMeta];
  saves_export_zip: [{ slots: string[] | null; dest: string }, number];
  saves_import_zip: [{ path: string }, SavesReport];
  saves_overview: [{ user: string | null; pictures: Pictures }, SavesOverview];
  saves_restore: [{ id: string; slot: string | null }, SavesReport];
  sync_now: [None, SyncOutcome];
  sync_resolve: [{ slot: string; keep: "local" | "remote" }, SavesReport];
  sync_status: [None, SyncStatus];
  set_badge: [{ text: string }, null];
  shader_cache_clear: [None, null];
  shader_cache_info: [None, ShaderCacheInfo];
  start_install: [None, string];
  start_rebuild: [{ req: RebuildRequest }, null];
  steam_add: [None, SteamAdded];
  steam_quit: [None, null];
  steam_remove: [None, boolean];
  steam_status: [None, SteamStatus];
  stop_game: [None, null];
  take_play_request: [None, "play" | "online" | null];
  take_start_view: [None, string | null];
  system_check: [None, SystemCheckRow[]];
}

export type Command = keyof Commands;
export type ArgsOf<C extends Command> = Commands[C][0];
export type AnswerOf<C extends Command> = Commands[C][1];

// Commands without arguments may be called without an argument object.
type ArgList<C extends Command> = ArgsOf<C> extends None ? [args?: None] : [args: ArgsOf<C>];

// Commands that do not read the settings file, or write it: they never wait for a settings save.
const SETTINGS_FREE: ReadonlySet<Command> = new Set<Command>([
  "save_settings",
  "get_settings",
  "frontend_log",
  "notify",
  "ask_to_notify",
  "set_badge",
]);

// What must be done before a command that reads the settings is sent (the page's pending settings
// save; see frame.ts): null when nothing is pending.
let beforeCommand: () => Promise<unknown> | null = () => null;
export function setBeforeCommand(fn: () => Promise<unknown> | null): void {
  beforeCommand = fn;
}

// Calls a back-end command; resolves with its answer or rejects with a CommandError
// (native-answer.ts). A settings save still pending is finished first, so the back end never
// acts on settings older than the player's last change.
export async function invoke<C extends Command>(command: C, ...args: ArgList<C>): Promise<AnswerOf<C>> {
  if (!SETTINGS_FREE.has(command)) {
    const pending = beforeCommand();
    if (pending) await pending.catch(() => {});
  }
  const answer = invokeRaw(command, args[0] ?? {});
  for (const fn of watchers)
    try {
      fn(command, answer);
    } catch (e) {
      console.error(e);
    }
  return (await answer) as AnswerOf<C>;
}

// Who follows the commands as they are sent (job-callback.ts times the saves operations): each
// is told the command and the promise of its answer.
const watchers: Array<(command: Command, answer: Promise<unknown>) => void> = [];
export function watchCommands(fn: (command: Command, answer: Promise<unknown>) => void): void {
  watchers.push(fn);
}

// An optional read: its failure counts as an empty answer.
export async function optional<C extends Command>(command: C, ...args: ArgList<C>): Promise<AnswerOf<C> | null> {
  try {
    return await invoke(command, ...args);
  } catch {
    return null;
  }
}

// ---- Events ------------------------------------------------------------------------------

// Where a job's output line stands: the job's number and the line's number in its lane, from the
// id ("<job>.<seq>") that comes beside the line; null for anything else.
export function lineNumber(id: string | undefined): { job: number; seq: number } | null {
  const m = id ? /^([0-9]{1,15})\.([0-9]{1,15})$/.exec(id) : null;
  return m ? { job: Number(m[1]), seq: Number(m[2]) } : null;
}

// name: payload. The browser shell also opens its event stream with a "connected" comment, which
// is not an event: bridge.ts counts the connections.
export interface Events {
  // The game ended (its exit code).
  "game-exit": number;
  // The debug report was completed after the game ended (the game's exit code).
  "report-changed": number;
  // One output line of the build-tools install (its number comes beside it, see lineNumber).
  "setup-line": string;
  // An install or a build-tools install ended (its exit code).
  "setup-exit": number;
  // One output line of an install, a rebuild or a source pull.
  "rebuild-line": string;
  // A rebuild or a source pull ended (its exit code).
  "rebuild-exit": number;
  // A saves operation ended (the command's name).
  "saves-exit": string;
  // The browser shell left out lines for a reader that fell behind.
  "lines-missed": { event: string; missed: number };
  // The player activated a job's notification: the view to show ("advanced:install").
  "notification-activated": string;
  // What the Mac window can do at a long job's end: notify, or not ("refused", "unavailable").
  "notifications-state": NoticeState;
}

export type NoticeState = "allowed" | "refused" | "unavailable" | "unknown";

export type EventName = keyof Events;

const isNumber = (p: unknown): p is number => typeof p === "number" && Number.isFinite(p);
const isRecord = (p: unknown): p is Record<string, unknown> => !!p && typeof p === "object" && !Array.isArray(p);
const isText = (p: unknown): p is string => typeof p === "string";

// Whether a payload has its event's shape; a payload that does not is never handed on.
export const EVENT_GUARDS: { [E in EventName]: (payload: unknown) => payload is Events[E] } = {
  "game-exit": isNumber,
  "report-changed": isNumber,
  "setup-line": isText,
  "setup-exit": isNumber,
  "rebuild-line": isText,
  "rebuild-exit": isNumber,
  "saves-exit": isText,
  "lines-missed": (p): p is Events["lines-missed"] =>
    isRecord(p) && typeof p.event === "string" && Number.isInteger(p.missed) && (p.missed as number) >= 0,
  "notification-activated": isText,
  "notifications-state": (p): p is NoticeState =>
    p === "allowed" || p === "refused" || p === "unavailable" || p === "unknown",
};

// Subscribes to a back-end event; returns the function that unsubscribes. A payload of the wrong
// shape is logged and dropped. `id` is the event's number in its stream, when it has one.
export function listen<E extends EventName>(name: E, fn: (payload: Events[E], id?: string) => void): () => void {
  const guard = EVENT_GUARDS[name];
  return listenRaw(name, (payload, id) => {
    if (guard(payload)) fn(payload, id);
    else dropped(name, payload);
  });
}

function dropped(name: string, payload: unknown): void {
  let shown: string;
  try {
    shown = JSON.stringify(payload) ?? String(payload);
  } catch {
    shown = String(payload);
  }
  invoke("frontend_log", { message: `event ${name} dropped: unexpected payload ${shown.slice(0, 200)}` }).catch(() => {});
}

// ---- Error codes ---------------------------------------------------------------------------

// Every code a failed command may carry, as the back end names it. The page words each in the
// player's language (err.<code> in the text tables) from the error's details.
export const ERROR_CODES = [
  "failed",
  "bad-arguments",
  "unknown-command",
  "shutting-down",
  "game-running",
  "saves-busy",
  "job-running",
  "no-disc",
  "not-our-disc",
  "not-a-disc",
  "image-missing",
  "mount-failed",
  "steam-running",
  "steam-missing",
  "needs-app",
  "online-id",
  "online-build",
  "online-update",
  "online-install",
  "file",
  "too-large",
  "not-a-file",
  "settings-too-large",
  "bad-archive",
  "no-backup",
  "backup-damaged",
  "no-report",
  "report-live",
  "tool-failed",
  "no-port",
  "port-incomplete",
  "no-icon",
  "bad-input-map",
  "needs-clt",
  "needs-rpcs3",
  "no-debug-session",
  "nothing-to-export",
  "image-unreadable",
  "not-in-backup",
  "not-mounted",
  "archive-limit",
  "name-clash",
  "bad-vdf",
  "nothing-to-pack",
  "nothing-to-delete",
  "not-clearable",
  "sync-missing",
  "automation-refused",
] as const;
export type ErrorCode = (typeof ERROR_CODES)[number];
