// The home view's decisions, kept free of the page so they can be tested on their own: what stops
// the game from starting, when the install card speaks, how a failed install is explained, and
// which online ID the server accepts.
import type { Tracker } from "./tracker";
import type { Prereqs, Settings, Status } from "./types";

export const TITLE_ID = "BTUS40417";

export function buildsReady(status: Status | null): boolean {
  return status?.builds?.ok === true;
}

export type Outcome = "" | "done" | "failed" | "cancelled";

export interface InstallState {
  status: Status | null;
  trackerKind: string;
  jobRunning: boolean;
  outcome: Outcome;
}

// The install card is for a Mac whose game is not built yet, and stays while its own job runs or
// its result is still worth showing.
// A port folder setting that names no folder is a typo or a moved folder, not a missing game: the
// card does not offer an install then (the blocker names the setting instead).
export function installCardApplies(s: InstallState): boolean {
  const st = s.status;
  if (!st || !st.hostSupported || st.os !== "macos") return false;
  if (!buildsReady(st) && !st.portDirMissing) return true;
  return s.trackerKind === "install" && (s.jobRunning || s.outcome !== "");
}

export interface Blocker {
  title: string; // text keys
  text: string;
  values: Record<string, string>;
  action: "install" | "mount" | "port";
  // The second button: choose a disc folder, or forget the port folder setting.
  second?: "folder" | "portReset";
}

export function blocker(status: Status | null, settings: Settings, installApplies: boolean): Blocker | null {
  if (!status || !status.hostSupported) return null;
  if (status.portDirMissing && !installApplies)
    return { title: "block.portMissing", text: "block.portMissingText", values: { dir: status.portDirMissing }, action: "port", second: "portReset" };
  if (!buildsReady(status)) {
    if (installApplies) return null;
    const b = status.builds;
    return b
      ? { title: "block.builds", text: "block.buildsText", values: { dir: b.root, missing: b.missing.join(", ") }, action: "install" }
      : { title: "block.builds", text: "block.noPort", values: {}, action: "install" };
  }
  const disc = status.disc;
  if (!disc?.root) {
    // The remembered image was moved or deleted: Play cannot mount it, so say so and offer to
    // choose it again.
    if (status.discImageMissing)
      return { title: "block.imageMissing", text: "disc.imageMissing", values: { img: status.discImageMissing }, action: "mount", second: "folder" };
    // A remembered image is mounted by Play itself when auto-mount is on.
    if (settings.autoMount && String(settings.discImage ?? "").trim() !== "") return null;
    return { title: "block.disc", text: "block.discText", values: {}, action: "mount", second: "folder" };
  }
  if (!disc.ours)
    return { title: "block.notOurs", text: "block.notOursText", values: { dir: disc.root, id: disc.titleId || "?" }, action: "mount" };
  return null;
}

// The version of the game's disc the port is made for.
export const DISC_VERSION = "01.00";

// What is wrong with the disc the install would build from, before anything starts: another game
// or region (its ID), a disc whose ID cannot be read at all, or the game's disc in another
// version. The game's own disc is fine.
export type DiscTrouble =
  | { kind: "foreign"; id: string; dir: string }
  | { kind: "noId"; dir: string }
  | { kind: "version"; version: string; dir: string };

export function discTrouble(status: Status | null): DiscTrouble | null {
  const disc = status?.disc;
  if (!disc?.root) return null;
  const dir = disc.image || disc.root;
  if (!disc.ours) return disc.titleId ? { kind: "foreign", id: disc.titleId, dir } : { kind: "noId", dir };
  if (disc.version && disc.version !== DISC_VERSION) return { kind: "version", version: disc.version, dir };
  return null;
}

const DISK = /No space left on device|not enough free disk space/i;
const NET = /could not download|Could not resolve host|Failed to connect|unable to access|Connection timed out|Network is unreachable/i;

// The text key explaining a failed install: a full disk or the network when the log says so,
// else the step that failed.
export function classifyFailure(tracker: Tracker): string {
  const recent = tracker.lines().slice(-400).join("\n");
  if (DISK.test(recent)) return "inst.err.disk";
  if (NET.test(recent)) return "inst.err.net";
  const failed = tracker.stage();
  return failed ? `inst.err.${failed.id}` : "inst.err.generic";
}

// The reason the script gave on its last "ERROR:" line.
export function failureDetail(tracker: Tracker): string {
  return tracker.errors.length ? tracker.errors[tracker.errors.length - 1] : "";
}

const ONLINE_ID = /^[A-Za-z][A-Za-z0-9_-]{2,15}$/;

export function validOnlineId(id: string): boolean {
  return ONLINE_ID.test(id);
}

// The first thing that keeps online play from starting, or "online.ready".
export function onlineReadiness(id: string, status: Status | null): string {
  if (!validOnlineId(id)) return id.length > 0 ? "online.badId" : "online.needId";
  if (!status?.online?.buildOk) return "online.needBuild";
  if (!status.online.updateOk) return "online.needUpdate";
  if (!status.onlineInstall) return "online.needInstall";
  return "online.ready";
}

// The state a refused play or online play speaks of, by the error's code: its message goes away
// when that state changes (the game ends, a disc is chosen).
export function playErrorTopic(code: string): "game" | "disc" | undefined {
  if (code === "game-running") return "game";
  if (code === "no-disc" || code === "image-missing" || code === "not-our-disc" || code === "not-a-disc") return "disc";
  return undefined;
}

// The install needs a disc unless the port already holds the decrypted executable.
export function needsDisc(p: Prereqs, settings: Settings): boolean {
  return !p.disc && !p.elfs && String(settings.discImage ?? "").trim() === "";
}

// Without a way to decrypt the game's executable the install would stop halfway. With no port
// tree yet the answer is not known: the sources about to be cloned bring their own decrypter, so
// only an existing tree can be judged.
export function cannotDecrypt(p: Prereqs): boolean {
  return !p.decrypt && p.sources !== null;
}
