// The typed bridge: every back-end command with its argument object and its answer, in one list.
// Views call `invoke` and `optional` from here, so a misspelt command name or an argument of the
// wrong shape fails the type check instead of failing at run time. The answer types say as much
// as the page reads (see types.ts); a view that reads more of an answer widens its type there.
import { invokeRaw } from "./bridge";
import type {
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
  PlayStarted,
  Prereqs,
  RebuildRequest,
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

// name: [arguments, answer]
export interface Commands {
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
  get_status: [None, Status];
  install_clt: [None, null];
  install_deps: [None, null];
  launch_preview: [{ settings: Settings }, string];
  list_folder: [{ path: string | null }, FolderListing];
  list_mods: [None, ModsView];
  list_screens: [None, string[]];
  log_paths: [None, Record<string, string>];
  mount_image: [{ path: string }, DiscInfo];
  open_url: [{ url: string }, null];
  path_kinds: [{ paths: string[] }, PathKind[]];
  play: [{ diagnostic: boolean }, PlayStarted];
  play_online: [None, OnlineStarted];
  pull_sources: [None, null];
  read_game_log: [{ maxBytes: number | null }, GameLog];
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
  saves_overview: [{ user: string | null }, SavesOverview];
  saves_restore: [{ id: string; slot: string | null }, SavesReport];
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
}

export type Command = keyof Commands;
export type ArgsOf<C extends Command> = Commands[C][0];
export type AnswerOf<C extends Command> = Commands[C][1];

// Commands without arguments may be called without an argument object.
type ArgList<C extends Command> = ArgsOf<C> extends None ? [args?: None] : [args: ArgsOf<C>];

// Calls a back-end command; resolves with its answer or rejects with its error text.
export function invoke<C extends Command>(command: C, ...args: ArgList<C>): Promise<AnswerOf<C>> {
  return invokeRaw(command, args[0] ?? {}) as Promise<AnswerOf<C>>;
}

// An optional read: its failure counts as an empty answer.
export async function optional<C extends Command>(command: C, ...args: ArgList<C>): Promise<AnswerOf<C> | null> {
  try {
    return await invoke(command, ...args);
  } catch {
    return null;
  }
}
