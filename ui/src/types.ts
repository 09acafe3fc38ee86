// The records the back end answers with, as far as the page reads them.

// The settings record (launcher.json), every member: the page holds a copy and writes it back
// whole.
export type Settings = {
  uiLang: string;
  portDir: string;
  discPath: string;
  discImage: string;
  autoMount: boolean;
  playDir: string;
  gameLang: string;
  windowSize: string;
  windowMode: string;
  display: string;
  vsync: boolean;
  upscale: string;
  resScale: string;
  gameIcon: boolean;
  aa: string;
  sharpen: number;
  aniso: number;
  gammaOverride: boolean;
  gamma: number;
  vibrance: number;
  contrast: number;
  vignette: number;
  grain: number;
  lutPath: string;
  lutStrength: number;
  mods: string[];
  modsDump: boolean;
  inputMode: string;
  mouse: boolean;
  mouseSens: number;
  mouseInvertY: boolean;
  mouseInvertX: boolean;
  mouseDeadzone: number;
  mouseCapture: boolean;
  rumble: boolean;
  rumbleStrength: number;
  adaptiveTriggers: boolean;
  audioVolume: number;
  audioMute: boolean;
  audioDevice: string;
  showFps: boolean;
  vertexCache: boolean;
  vertexCacheSplit: boolean;
  bindChangedOnly: boolean;
  zeta16Gpu: boolean;
  fetchMany: boolean;
  vcacheSparse: boolean;
  vcacheFrameReuse: boolean;
  vcacheChurn: boolean;
  blitGpu: boolean;
  guestWrite: boolean;
  shaderCache: boolean;
  shaderAsync: boolean;
  shaderAsyncJobs: number;
  shaderSyncHit: number;
  frameClockUs: number;
  padLog: boolean;
  telemetry: boolean;
  drainSpikeMs: number;
  vcacheStats: boolean;
  fpUnnormVol: boolean;
  keepAwake: boolean;
  video: boolean;
  ffmpegAvcodec: string;
  ffmpegAvutil: string;
  quietLog: boolean;
  extraEnv: string;
  rebuildSteps: string[];
  jobs: number;
  saveBackupsKeep: number;
  autoUpdateCheck: boolean;
  onlineId: string;
  notifyJobs: boolean;
  trackPlaytime: boolean;
  syncDir: string;
};
// The same record as the settings controls reach it, by a member's name (data-bind).
export type SettingsBag = Settings & Record<string, unknown>;

export interface Builds {
  root: string;
  ok: boolean;
  missing: string[];
  builtAt: number;
  rebuildSh: string | null;
  ebootElf?: string | null;
}

export interface DiscInfo {
  root: string | null;
  title: string;
  titleId: string;
  appVer: string;
  image: string | null;
  ours: boolean;
  // The version the copy check reads (VERSION first); absent from an older launcher.
  version?: string;
}

export interface SaveInfo {
  name: string;
  title?: string;
  subtitle?: string;
  modified?: number;
  folder?: string;
}

export interface OnlineBuilds {
  buildOk: boolean;
  updateOk: boolean;
}

export interface Status {
  builds: Builds | null;
  disc: DiscInfo;
  icon: string | null;
  background: string | null;
  lastSave: SaveInfo | null;
  gameRunning: boolean;
  otherGameRunning: boolean;
  rebuildRunning: boolean;
  playDir: string;
  dataRoot: string;
  firstBoot: boolean;
  online: OnlineBuilds | null;
  onlineDir: string;
  onlineInstall: boolean;
  hostSupported: boolean;
  experimental: boolean;
  os: string;
  appBundle: string | null;
  finderIcon: boolean;
  version: string;
  features: string[];
  // The remembered disc image when no disc is found and that file is gone.
  discImageMissing?: string | null;
  // The port and play folder settings when they are set but name no folder.
  portDirMissing?: string | null;
  playDirMissing?: string | null;
}

// One folder as the browser shell's chooser sees it (list_folder).
export interface FolderListing {
  path: string;
  parent: string | null;
  entries: Array<{ name: string; kind: "folder" | "file" | "special" | "broken"; link: boolean; exact: boolean; size: number }>;
  truncated: boolean;
}

// What a path names now (path_kinds): a relative or empty path answers "missing"; a regular file
// that starts as a PNG picture answers "png".
export type PathKind = "file" | "png" | "folder" | "missing" | "other";

// One row of "Check my Mac" (system_check): `settings` is the System Settings pane that fixes it.
export interface SystemCheckRow {
  id: string;
  state: "ok" | "warn" | "fail" | "unknown";
  text: string;
  settings: string | null;
  key: string;
  vars: Record<string, string>;
}

export interface PrereqCheck {
  name: string;
  level: string;
  optional: boolean;
  key: string;
  vars: Record<string, string>;
  message: string;
  path: string | null;
}

export interface Prereqs {
  supported: boolean;
  checks: PrereqCheck[];
  bootstrap: boolean;
  depsDir: string;
  clt: boolean;
  ok: boolean;
  deps: boolean;
  sources: string | null;
  elfs: boolean;
  decrypt: boolean;
  disc: boolean;
  buildsOk: boolean;
  freeGb: number | null;
  needGb: number;
}

export interface SteamStatus {
  available: boolean;
  installed: boolean;
  running: boolean;
  added: number;
  users: number;
}

export interface Sources {
  git: boolean;
  branch: string;
  commit: string;
  subject: string;
  commitTime: number;
  upstream: string | null;
  behind: number;
  ahead: number;
  dirty: number;
  sourcesTime: number;
  fetched: boolean;
  error: string | null;
}

export interface AppUpdate {
  current: string;
  latest: string | null;
  newer: boolean;
  url: string | null;
  notes: string | null;
  disabled: boolean;
  error: string | null;
}

export interface UpdateInfo {
  sources: Sources | null;
  rebuildNeeded: boolean;
  builtAt?: number;
  app: AppUpdate | null;
}

export interface PlayStarted {
  log: string;
  report: string | null;
  mounted: string | null;
  firstBoot: boolean;
  backup: string | null;
  backupError: string | null;
  // Added with the saves sync: why it failed before this start, and the slots left in conflict.
  syncError?: string | null;
  syncConflicts?: string[];
  // Only when this session's log cannot be written: its path and the reason (the game runs).
  logError?: string;
}

export interface OnlineStarted {
  log: string;
  mounted: string | null;
  logError?: string;
}

export interface SteamAdded {
  users: number;
  art: boolean;
}

// One debug session's report folder; `triage` is the log analysis once it was made.
export interface ReportInfo {
  dir: string;
  id: string;
  live: boolean;
  debug: boolean;
  captures: number;
  pending: boolean;
  passes: number;
  bytes: number;
  logBytes: number;
  duration: number | null;
  // "code=N" or "signal=N" once the game ended.
  exit: string | null;
  stopped: boolean;
  crashReport: boolean;
  zip: string | null;
  zipBytes: number;
  triage: Triage | null;
}

export interface TriageIssue {
  severity: string;
  title: string;
  count: number;
  firstLine: number;
}

export interface Triage {
  errors: number;
  warnings: number;
  lines: number;
  fpsAvg: number | null;
  fpsMin: number | null;
  stale: boolean;
  md: string;
  top: TriageIssue[];
}

export interface GameLog {
  path: string;
  exists: boolean;
  size: number;
  modified: number;
  text: string;
  truncated: boolean;
  // Where text begins in the file, and the offset a later read carries on from.
  start: number;
  next: number;
}

export interface Bindings {
  keyboard: Record<string, string[]>;
  mouseButtons: Record<string, string[]>;
  controller: Record<string, string[]>;
}

export interface InputMapView {
  path: string;
  exists: boolean;
  bindings: Bindings;
}

export interface ModPack {
  name: string;
  textures: number;
  description: string;
}

export interface ModsView {
  dir: string;
  dumpDir: string;
  packs: ModPack[];
}

export interface ShaderCacheInfo {
  path: string | null;
  bytes: number;
  files: number;
}

export interface Slot {
  name: string;
  kind: string;
  title: string;
  subtitle: string;
  detail: string;
  modified: number;
  bytes: number;
  path: string;
  icon: string | null;
  hash: string;
}

export interface BackupMeta {
  id: string;
  created: number;
  reason: string;
  side: string;
  user: string;
  slots: string[];
  titles: Record<string, string>;
  bytes: number;
  digest: string;
}

export interface SavesOverview {
  port: Slot[];
  rpcs3: Slot[];
  rpcs3Users: string[];
  rpcs3User: string;
  backups: BackupMeta[];
  // Folders under the backups folder whose backup.json is missing or damaged.
  unreadableBackups: string[];
  portDir: string;
  rpcs3Dir: string;
  backupsDir: string;
  gameRunning: boolean;
  rpcs3Running: boolean;
}

// What a copy, restore or import did: the slots written and the id of the backup made first.
// One side of a slot in the sync folder, as the player tells versions apart.
export interface SyncVersion {
  title: string;
  subtitle: string;
  modified: number;
  machine: string;
}

export type SyncSlotState = "same" | "pull" | "push" | "conflict" | "waiting";

export interface SyncSlot {
  name: string;
  local: string | null;
  remote: string | null;
  base: string | null;
  state: SyncSlotState;
  localVersion: SyncVersion | null;
  remoteVersion: SyncVersion | null;
}

export interface SyncStatus {
  dir: string;
  state: "off" | "missing" | "ok" | "attention";
  lastSync: number;
  slots: SyncSlot[];
  // iCloud Drive's folder when this Mac has one, offered first by the folder chooser.
  icloud: string | null;
}

export interface SyncOutcome {
  pulled: string[];
  pushed: string[];
  conflicts: string[];
  waiting: string[];
  backup: string | null;
}

export interface SavesReport {
  slots: string[];
  backup: string | null;
}

export interface RebuildRequest {
  steps: string[];
  jobs: number | null;
}

// ---- Jobs a page rejoins (get_jobs) ----

export interface JobStepRecord {
  id: string;
  state: "pending" | "running" | "done" | "error" | "skipped";
  started: number; // seconds from the job's start
  seconds: number | null;
  sub: number | null;
}

// The last job of a lane: its steps as the tracker follows them and the tail of its log. The
// lines' numbers run from firstSeq up, across the lane's jobs.
export interface JobRecord {
  id: number;
  kind: "install" | "rebuild" | "pull" | "deps";
  chosen: string[];
  running: boolean;
  cancelled: boolean;
  exitCode: number | null;
  elapsed: number;
  steps: JobStepRecord[];
  errors: string[];
  firstSeq: number;
  lines: string[];
}

export interface Jobs {
  build: JobRecord | null;
  setup: JobRecord | null;
  saves: { op: string } | null;
}

// One finished game session of play_history, newest first.
export interface PlaySession {
  start: number;
  seconds: number;
  kind: "campaign" | "online";
  debug: boolean;
  end: "closed" | "crashed" | "stopped" | "lost";
  code: number | null;
  log: string;
  signal?: number | null;
}

export interface PlayHistory {
  totalSeconds: number;
  sessions: number;
  lastPlayed: number;
  recent: PlaySession[];
}
