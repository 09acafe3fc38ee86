// Starting and stopping the game, online play and frame captures, shared by every view that
// offers them. Their messages go to the home view's message line, and for a start in debug mode
// to the debug tab's as well, where the player pressed it.
//
// The launcher never starts a game while a saves operation runs (a backup the player has just
// asked for, an import in another window). Play pressed meanwhile waits for it to end, says so,
// and then starts, unless the player calls the start off: the button that started it reads
// Cancel while it waits, and Escape does the same.
import { invoke, listen, watchCommands } from "./api";
import { errorCode, errorPart } from "./errors";
import { SAVES_COMMANDS } from "./job-callback-rules";
import { playErrorTopic } from "./rules";
import { backupName } from "./saves-rules";
import {
  $,
  defineTopic,
  type MsgPart,
  page,
  refreshStatus,
  renderAll,
  saveNow,
  say,
  sayError,
  scheduleSave,
  setMsg,
} from "./frame";

// The three ways to start the game.
export type Start = "play" | "debug" | "online";

// Whether the game runs: messages about a running game end with it.
defineTopic("game", () => String(page.gameRunning || !!page.status?.otherGameRunning));

// What else follows a start or an end of the game (the debug report, for one).
const gameHooks: Array<() => void> = [];
export function onGameChange(fn: () => void): void {
  gameHooks.push(fn);
}
export function afterGame(): void {
  for (const fn of gameHooks) fn();
}

// The lines a start speaks on: home's, and the debug tab's for a start from there.
function linesOf(start: Start): string[] {
  return start === "debug" ? ["report-msg", "home-msg"] : ["home-msg"];
}

function sayOn(start: Start, parts: MsgPart | MsgPart[], options: { error?: boolean; topic?: string } = {}): void {
  for (const id of linesOf(start)) say(id, parts, options);
}

// A refused play or online play, said by its code; it lasts as long as the state it speaks of.
function showPlayError(start: Start, e: unknown): void {
  sayOn(start, errorPart(e), { error: true, topic: playErrorTopic(errorCode(e)) });
}

// ---- Waiting for a saves operation --------------------------------------------------------

const wait = {
  // The start that waits, if any (one at a time).
  start: null as Start | null,
  // A try is on its way; `again`: the operation may have ended meanwhile, try once more after it.
  trying: false,
  again: false,
  // Tries again now and then as well, in case the end of the operation was not heard (the event
  // stream broke just then).
  timer: undefined as number | undefined,
  // Counts the waits ended, so that a try sent before the end knows it is late.
  round: 0,
};

// The start waiting for a saves operation to end, if any.
export function waitingStart(): Start | null {
  return wait.start;
}

function holdStart(start: Start): void {
  if (wait.start === start) return;
  wait.start = start;
  sayOn(start, { key: "home.waitSaves" });
  wait.timer = window.setInterval(() => void retry(), 2000);
  renderAll();
}

function endWait(): void {
  if (wait.start) wait.round++;
  clearInterval(wait.timer);
  wait.timer = undefined;
  wait.start = null;
  wait.again = false;
}

// The player calls the waiting start off.
export function cancelWait(): void {
  const start = wait.start;
  if (!start) return;
  endWait();
  sayOn(start, { key: "home.waitCancelled" });
  renderAll();
}

// A saves operation may have ended: the waiting start tries again.
async function retry(): Promise<void> {
  if (!wait.start) return;
  if (wait.trying) {
    wait.again = true;
    return;
  }
  await attempt(wait.start);
}

// Any saves operation's end is told to every page; this page's own ones end with their answer.
listen("saves-exit", () => void retry());
watchCommands((command, answer) => {
  if (SAVES_COMMANDS.has(command)) answer.then(() => void retry(), () => void retry());
});
if (typeof document !== "undefined")
  document.addEventListener("keydown", (e) => {
    if (e.key !== "Escape" || !wait.start || e.defaultPrevented || document.querySelector("dialog[open]")) return;
    e.preventDefault();
    cancelWait();
  });

// ---- Starting -----------------------------------------------------------------------------

type Tried = "started" | "busy" | "refused";

async function tryPlay(start: "play" | "debug"): Promise<Tried> {
  try {
    const r = await invoke("play", { diagnostic: start === "debug" });
    page.gameRunning = true;
    const parts: MsgPart[] = [
      r.report ? { key: "home.startedDiag", values: { dir: r.report } } : { key: "home.started", values: { log: r.log } },
    ];
    if (r.mounted) parts.push(" ", { key: "home.mounted", values: { dir: r.mounted } });
    if (r.firstBoot) parts.push(" ", { key: "home.firstBootShort" });
    if (r.backup) parts.push({ key: "home.backedUpAs", values: { name: backupName(r.backup) }, detail: r.backup });
    if (r.backupError) parts.push({ key: "home.backupFailed", values: { e: r.backupError } });
    if (r.syncError) parts.push(" ", { key: "sync.beforePlayFailed", values: { e: r.syncError } });
    if (r.syncConflicts?.length) parts.push(" ", { key: "sync.beforePlayConflicts", values: { n: r.syncConflicts.length } });
    if (r.logError) parts.push({ key: "home.logLost", values: { e: r.logError } });
    sayOn(start, parts);
    if (start === "play") setMsg("report-msg", "");
    return "started";
  } catch (e) {
    if (errorCode(e) === "saves-busy") return "busy";
    showPlayError(start, e);
    return "refused";
  }
}

async function tryOnline(): Promise<Tried> {
  page.settings.onlineId = $<HTMLInputElement>("online-id").value.trim() || String(page.settings.onlineId ?? "");
  // Written before the game starts, and not started when it cannot be (the failure is shown
  // where the settings say they are saved).
  scheduleSave();
  if (!(await saveNow())) return "refused";
  try {
    const r = await invoke("play_online");
    page.gameRunning = true;
    const parts: MsgPart[] = [{ key: "online.started", values: { log: r.log } }];
    if (r.mounted) parts.push(" ", { key: "home.mounted", values: { dir: r.mounted } });
    if (r.logError) parts.push({ key: "home.logLost", values: { e: r.logError } });
    say("home-msg", parts);
    return "started";
  } catch (e) {
    if (errorCode(e) === "saves-busy") return "busy";
    showPlayError("online", e);
    return "refused";
  }
}

// One try of a start. A refusal because a saves operation runs makes the start wait for its end.
async function attempt(start: Start): Promise<void> {
  const retried = wait.start !== null;
  const round = wait.round;
  wait.trying = true;
  let tried: Tried;
  try {
    tried = start === "online" ? await tryOnline() : await tryPlay(start);
  } finally {
    wait.trying = false;
  }
  if (tried === "busy") {
    // The wait was called off while this try was on its way: that is all.
    if (retried && wait.round !== round) return;
    holdStart(start);
    if (wait.again) {
      wait.again = false;
      void retry();
    }
    return;
  }
  endWait();
  if (start !== "online") renderAll();
  await refreshStatus();
  if (start !== "online") afterGame();
}

// Play (normal or debug mode) and online play. While a start waits, pressing its button again
// calls it off; the other starts wait their turn.
async function begin(start: Start): Promise<void> {
  if (wait.start) {
    if (wait.start === start) cancelWait();
    return;
  }
  await attempt(start);
}

export function play(diagnostic: boolean): Promise<void> {
  return begin(diagnostic ? "debug" : "play");
}

export function playOnline(): Promise<void> {
  return begin("online");
}

export async function stop(): Promise<void> {
  try {
    await invoke("stop_game");
  } catch (e) {
    sayError("home-msg", e);
  }
}

export function gameExited(code: unknown): void {
  page.gameRunning = false;
  say("home-msg", { key: "home.exited", values: { code: String(code) } });
  renderAll();
  void refreshStatus();
  afterGame();
}

// Captures the frame on screen of a live debug session.
export async function capture(): Promise<void> {
  try {
    const info = await invoke("report_capture");
    page.report = info;
    const text = { key: "report.captured", values: { n: info.captures } };
    say("home-msg", text);
    say("report-msg", text);
  } catch (e) {
    sayError("home-msg", e);
    sayError("report-msg", e);
  }
  renderAll();
}
