// The records the back end answers with, as far as the page reads them.

export type Settings = Record<string, unknown> & {
  uiLang?: string;
  discImage?: string;
  discPath?: string;
  autoMount?: boolean;
  onlineId?: string;
  portDir?: string;
  autoUpdateCheck?: boolean;
};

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
}

export interface Prereqs {
  supported: boolean;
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

export interface UpdateInfo {
  sources: { git: boolean; upstream: string | null; behind: number } | null;
  rebuildNeeded: boolean;
  app: { current: string; latest: string | null; newer: boolean } | null;
}
