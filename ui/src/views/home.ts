// The home view: the game, what stops it from starting, the one-button install with its
// progress, play and stop, online play, Steam, the play shortcut and the small cards.
import { invoke, optional } from "../api";
import { PNG_DATA_URL, fileAddress } from "../bridge";
import { errorCode, errorPart } from "../errors";
import { confirm } from "../dialog-calls";
import { focusFirst, focusLost } from "../focus";
import { mountFlow, pickDiscFolder } from "../disc";
import { capture, play, playOnline, stop, waitingStart } from "../play";
import { copyText, logPath, reveal } from "../host";
import { PORT_ISSUES_URL, PSREWIRED_URL } from "../config";
import { formatTime, shortenPath } from "../format";
import { playHistory, playtimeLine } from "../playtime";
import { t } from "../i18n";
import { describeBar } from "../job-a11y";
import { jobAccepted, jobFraction, jobRedraw, jobRefused, jobStarting, jobStats, onJobExit, onJobRedraw, scheduleJobRedraw } from "../jobs";
import {
  blocker,
  buildsReady,
  cannotDecrypt,
  classifyFailure,
  DISC_VERSION,
  discTrouble,
  type DiscTrouble,
  failureDetail,
  installCardApplies,
  needsDisc,
  onlineReadiness,
  TITLE_ID,
} from "../rules";
import {
  $,
  click,
  defineView,
  el,
  onStatus,
  page,
  clearMsg,
  clearTopic,
  currentViewName,
  type MsgPart,
  refreshStatus,
  renderAll,
  say,
  scheduleSave,
  sayError,
  show,
  showView,
} from "../frame";
import type { Prereqs } from "../types";

const home = {
  startBusy: false,
  cltTimer: undefined as number | undefined,
  cltDone: undefined as ((found: boolean) => void) | undefined,
  steamBusy: false,
  onlineUsed: false,
  // An install ended while the focus was on its card (its Cancel hides): where it goes once the
  // card is drawn as it ended, Play when the game is installed (see settleInstallFocus).
  refocus: false,
};

// The disc's pictures arrive as the launcher's own addresses (which picture, version), or inline
// where the shell serves no files; anything else is not put into the page.
function safePicture(url: string | null | undefined): string | null {
  if (url && PNG_DATA_URL.test(url)) return url;
  return url && /^\/files\/disc-art\/(icon|background)\?v=[0-9a-f]{16}$/.test(url) ? fileAddress(url) : null;
}

export function installing(): boolean {
  return page.tracker.kind === "install" && page.rebuildRunning;
}

// Why Play cannot start now (a text key), or null when it can.
function whyNotPlay(ready: boolean): string | null {
  const st = page.status;
  if (!st) return "home.whyNoStatus";
  if (!st.hostSupported) return "unsupported.body";
  if (page.rebuildRunning) return "home.whyJob";
  if (!ready && st.portDirMissing) return "block.portMissing";
  if (!ready) return "home.whyNotBuilt";
  return null;
}

export function installApplies(): boolean {
  return installCardApplies({
    status: page.status,
    trackerKind: page.tracker.kind,
    jobRunning: page.rebuildRunning,
    outcome: page.outcome,
  });
}

// ---- Rendering ---------------------------------------------------------------------------

export function renderHome(): void {
  const st = page.status;
  const ready = buildsReady(st);
  const disc = st?.disc;

  const hero = $("hero");
  const art = safePicture(st?.background);
  hero.classList.toggle("no-art", !art);
  $("hero-art").style.backgroundImage = art ? `url("${art}")` : "";
  const cover = $<HTMLImageElement>("cover");
  const icon = safePicture(st?.icon);
  if (icon) cover.src = icon;
  else cover.removeAttribute("src");
  cover.hidden = !icon;

  let idLine = TITLE_ID;
  if (disc?.root) {
    idLine = disc.titleId || TITLE_ID;
    if (disc.appVer) idLine += ` · ${t("home.version")} ${disc.appVer}`;
  }
  $("home-titleid").textContent = idLine;
  $("home-title").textContent = (disc?.root && disc.title) || "Torvane 2";
  $("home-meta").textContent = st?.builds?.builtAt ? `${t("home.builtAt")} ${formatTime(st.builds.builtAt)}` : "";
  const played = playtimeLine(playHistory());
  $("home-playtime").textContent = played;
  show("home-playtime", !!played);

  // A start waiting for a saves operation: its button calls it off, the other starts wait.
  const waiting = waitingStart();
  const playBtn = $<HTMLButtonElement>("btn-play");
  playBtn.classList.toggle("stop", page.gameRunning);
  // Stop says what it does with its icon too, not only with its word.
  const playIcon = page.gameRunning ? "#i-stop" : "#i-play";
  const use = playBtn.querySelector("use");
  if (use && use.getAttribute("href") !== playIcon) use.setAttribute("href", playIcon);
  $("btn-play-text").textContent = t(page.gameRunning ? "home.stop" : waiting === "play" ? "home.cancelWait" : "home.play");
  const playWhy = page.gameRunning || waiting === "play" ? null : waiting ? "home.waitSaves" : whyNotPlay(ready);
  playBtn.disabled = playWhy !== null;
  playBtn.title = waiting === "play" ? t("home.waitSaves") : playWhy ? t(playWhy) : "";

  const readiness = onlineReadiness(String(page.settings.onlineId ?? ""), st);
  const onlineWhy = page.gameRunning
    ? "home.gameRunning"
    : waiting
      ? waiting === "online"
        ? null
        : "home.waitSaves"
      : whyNotPlay(true) ?? (readiness === "online.ready" ? null : readiness);
  const onlineBtn = $<HTMLButtonElement>("btn-online");
  onlineBtn.textContent = t(waiting === "online" ? "home.cancelWait" : "home.playOnline");
  onlineBtn.disabled = onlineWhy !== null;
  onlineBtn.title = t(waiting === "online" ? "home.waitSaves" : onlineWhy ?? "online.playHint");
  show("btn-capture", page.reportLive && page.gameRunning);

  const pill = $("home-pill");
  pill.textContent = page.gameRunning ? t("home.running") : st?.otherGameRunning ? t("home.otherRunning") : "";
  pill.hidden = !pill.textContent;

  show("home-unsupported", !!st && !st.hostSupported);
  show("home-experimental", !!st?.experimental);

  renderBlocker();
  renderInstallCard();
  show("home-first", !!st && !page.gameRunning && $("home-blocker").hidden && st.firstBoot && ready);
  renderUpdateNotice();
  renderOnline();
  renderLastSave();
  renderStatusCard();
  renderSteam();
  show("home-shortcut", !!st?.appBundle && st.os === "macos" && ready);
}

function renderBlocker(): void {
  const b = blocker(page.status, page.settings, installApplies());
  const bar = $("home-blocker");
  bar.hidden = !b || page.gameRunning;
  if (!b) return;
  $("blocker-title").textContent = t(b.title);
  // Folders as the rest of the page shows them.
  const values = Object.fromEntries(Object.entries(b.values).map(([k, v]) => [k, k === "dir" ? shortenPath(v) : v]));
  $("blocker-text").textContent = t(b.text, values);
  $("blocker-act").textContent = t(
    b.action === "install"
      ? "block.buildsAct"
      : b.action === "port"
        ? "block.portOpen"
        : b.title === "block.imageMissing"
          ? "disc.pickAgain"
          : "disc.mount",
  );
  $("blocker-act").dataset.action = b.action;
  const second = $("blocker-second");
  second.hidden = !b.second;
  second.dataset.action = b.second ?? "";
  second.textContent = t(b.second === "portReset" ? "block.portReset" : "disc.folder");
}

// Forgets a port folder setting that names no folder: the launcher looks for the port itself again.
function resetPortDir(): void {
  page.settings.portDir = "";
  scheduleSave(() => void refreshStatus());
}

export function renderInstallCard(): void {
  drawInstallCard();
  settleInstallFocus();
}

function drawInstallCard(): void {
  const card = $("home-install");
  card.hidden = !installApplies() || page.gameRunning;
  if (card.hidden) return;
  const tr = page.tracker;
  const busy = installing();
  const waiting = home.cltTimer !== undefined;
  const failed = page.outcome === "failed" && !busy;

  const pill = $("inst-pill");
  pill.textContent = busy ? t("inst.pillRunning") : page.outcome === "done" ? t("inst.pillDone") : "";
  pill.className = `pill ${busy ? "warn" : "ok"}`;
  $("inst-lead").textContent = busy
    ? t("inst.leadRunning")
    : page.outcome === "done"
      ? t("inst.leadDone")
      : t("inst.lead", { min: "15–45", gb: page.prereqs?.needGb ?? 6 });

  const st = page.status;
  const img = String(page.settings.discImage ?? "") || st?.disc.image || st?.disc.root || "";
  $("inst-disc").textContent = img ? t("inst.disc", { img: shortenPath(img) }) : page.prereqs?.elfs ? "" : t("inst.noDisc");
  // A disc that is not the game's is said before anything starts, not after a whole build.
  const trouble = busy || page.outcome === "done" ? null : discTrouble(st);
  show("inst-wrongdisc", !!trouble);
  if (trouble) {
    $("inst-wrongdisc-title").textContent = t(TROUBLE_TITLE[trouble.kind]);
    $("inst-wrongdisc-text").textContent = troubleText(trouble, false);
    $<HTMLButtonElement>("inst-otherdisc").disabled = home.startBusy;
  }

  // A cancelled or failed install is over: its line says it stopped and where, and the bar stays
  // where it stopped, drawn as stopped, until Try again picks up from there.
  const stopped = !busy && !waiting && (page.outcome === "failed" || page.outcome === "cancelled");
  const live = busy || waiting || stopped;
  show("inst-live", live);
  if (live) {
    const stage = tr.stage();
    const i = stage ? tr.steps.indexOf(stage) + 1 : 0;
    const n = tr.steps.length;
    const stageText = stage ? t(`inst.stage.${stage.id}`) : "";
    $("inst-stage").textContent = waiting
      ? t("inst.cltWaiting")
      : stopped
        ? stage
          ? t(page.outcome === "cancelled" ? "inst.stoppedCancelled" : "inst.stoppedFailed", { i, n, stage: stageText })
          : t(page.outcome === "cancelled" ? "inst.cancelledBefore" : "inst.failedBefore")
        : stageText || t("inst.starting");
    const f = busy || page.outcome !== "" ? jobFraction() : 0;
    $("inst-bar").style.width = `${(f * 100).toFixed(2)}%`;
    $("inst-bar").parentElement!.classList.toggle("stopped", stopped);
    $("inst-stage").classList.toggle("stopped", stopped);
    let progress = "";
    if (busy) {
      progress = `${t("inst.stepN", { i, n })} · ${Math.floor(f * 100)}%`;
      const eta = tr.remainingMinutes();
      if (eta !== null) progress += ` · ${t("install.eta", { min: Math.max(1, Math.round(eta)) })}`;
    } else if (stopped) progress = t("inst.stoppedPct", { pct: Math.floor(f * 100) });
    $("inst-progress").textContent = progress;
    describeBar($("inst-bar"), f, progress);
  }

  show("inst-error", failed);
  if (failed) {
    $("inst-err-text").textContent = t(classifyFailure(tr));
    $("inst-err-detail").textContent = failureDetail(tr);
  }

  const offer = !busy && !waiting && page.outcome !== "done";
  const start = $<HTMLButtonElement>("inst-start");
  start.hidden = !offer;
  start.textContent = t(failed || page.outcome === "cancelled" ? "inst.retry" : "inst.start");
  const startWhy = home.startBusy
    ? "home.whyBusy"
    : page.gameRunning
      ? "home.gameRunning"
      : page.rebuildRunning && tr.kind !== "install"
        ? "home.whyJob"
        : null;
  start.disabled = startWhy !== null;
  start.title = startWhy ? t(startWhy) : "";
  const pick = $("inst-pick");
  pick.hidden = !offer;
  pick.textContent = t(page.settings.discImage || st?.disc.image ? "inst.pickOther" : "inst.pickDisc");
  show("inst-cancel", busy || waiting);
  const hasLog = tr.kind === "install" && tr.lineCount() > 0;
  show("inst-copy", hasLog);
  show("inst-showlog", hasLog);
  show("inst-report", failed);
}

// What is wrong with the chosen disc, on the card or in the question Install asks.
function troubleText(trouble: DiscTrouble, asking: boolean): string {
  const dir = shortenPath(trouble.dir);
  if (trouble.kind === "foreign") return t(asking ? "inst.wrongDiscAsk" : "inst.wrongDisc", { id: trouble.id, dir });
  if (trouble.kind === "version") return t(asking ? "inst.versionAsk" : "inst.versionDisc", { v: trouble.version, want: DISC_VERSION, dir });
  return t(asking ? "inst.noIdAsk" : "inst.noIdDisc", { dir });
}

const TROUBLE_TITLE = { foreign: "inst.wrongDiscTitle", noId: "inst.noIdTitle", version: "inst.versionTitle" } as const;

// "Choose another disc": an image again when the disc came from one, else a folder.
async function chooseOtherDisc(): Promise<void> {
  const st = page.status;
  if (st?.disc.root && !st.disc.image && !page.settings.discImage) await pickDiscFolder();
  else await mountFlow();
  await installPrereqs();
}

function renderUpdateNotice(): void {
  const u = page.update;
  const parts: string[] = [];
  if (u?.sources && u.sources.behind > 0 && u.sources.upstream)
    parts.push(t("update.behind", { n: u.sources.behind, up: u.sources.upstream }));
  if (u?.rebuildNeeded) parts.push(t("update.rebuildShort"));
  if (u?.app?.newer) parts.push(t("update.newRelease", { v: u.app.latest, cur: u.app.current }));
  show("home-update", parts.length > 0);
  $("home-update-text").textContent = parts.join(" ");
}

function fact(list: HTMLElement, label: string, value: string, cls = ""): void {
  const dd = el("dd", cls, value);
  if (value.startsWith("~") || value.startsWith("/")) dd.title = value;
  list.append(el("dt", "", label), dd);
}

function renderOnline(): void {
  const st = page.status;
  const input = $<HTMLInputElement>("online-id");
  if (document.activeElement !== input) input.value = String(page.settings.onlineId ?? "");
  const key = onlineReadiness(input.value.trim(), st);
  const state = $("online-state");
  // A player who never plays online is not nagged for an ID: the request shows once the online
  // section is in use (the field focused or filled).
  const quiet = key === "online.needId" && !home.onlineUsed;
  state.textContent = quiet ? "" : t(key);
  state.className = `state ${key === "online.ready" ? "ok-text" : "warn-text"}`;
  const list = $("online-list");
  list.replaceChildren();
  fact(list, t("online.st.build"), t(st?.online?.buildOk ? "online.st.found" : "online.st.missing"));
  fact(list, t("online.st.update"), t(st?.online?.updateOk ? "online.st.filesFound" : "online.st.filesMissing"));
  fact(list, t("online.st.folder"), shortenPath(st?.onlineDir ?? ""));
}

function renderLastSave(): void {
  const save = page.status?.lastSave;
  $("save-title").textContent = save ? save.subtitle || save.title || save.name : t("home.noSave");
  $("save-time").textContent = save ? formatTime(save.modified) : "";
}

function renderStatusCard(): void {
  const st = page.status;
  const list = $("home-status");
  list.replaceChildren();
  if (!st) return;
  const ready = buildsReady(st);
  let state: string;
  if (page.rebuildRunning) state = "home.st.rebuilding";
  else if (page.gameRunning) state = page.reportLive ? "home.st.diag" : "home.st.running";
  // A port folder setting that names no folder says nothing of whether the game is built.
  else state = ready ? "home.st.ready" : st.portDirMissing ? "home.st.portMissing" : "home.st.notBuilt";
  const tone = page.gameRunning || ready ? "ok-text" : state === "home.st.portMissing" ? "bad-text" : "warn-text";
  fact(list, t("home.st.state"), t(state), tone);
  const disc = st.disc.image || st.disc.root;
  if (!disc && st.discImageMissing)
    fact(list, t("home.st.disc"), t("home.st.imageMissing", { img: shortenPath(st.discImageMissing) }), "bad-text");
  else fact(list, t("home.st.disc"), disc ? shortenPath(disc) : t("home.st.noDisc"), disc ? "" : "warn-text");
  if (ready) fact(list, t("home.st.hdd"), t(st.firstBoot ? "home.st.hddPending" : "home.st.hddDone"));
  if (st.portDirMissing) fact(list, t("home.st.port"), t("home.st.folderMissing", { dir: shortenPath(st.portDirMissing) }), "bad-text");
  else if (st.builds) fact(list, t("home.st.port"), shortenPath(st.builds.root));
  fact(list, t("home.st.play"), shortenPath(st.playDir));
}

function renderSteam(): void {
  const s = page.steam;
  const on = !!s && s.available && s.installed && page.status?.os === "macos" && buildsReady(page.status);
  const add = $<HTMLButtonElement>("steam-add");
  const remove = $<HTMLButtonElement>("steam-remove");
  add.hidden = !on || !(s!.added < s!.users);
  remove.hidden = !on || !(s!.added > 0);
  add.disabled = remove.disabled = home.steamBusy;
}

// ---- The mount flow ----------------------------------------------------------------------

// ---- Install -----------------------------------------------------------------------------

async function checkPrereqs(): Promise<Prereqs | null> {
  const p = await optional("check_prereqs");
  if (p) page.prereqs = p;
  return p;
}

// Checks the prerequisites for the install card (at start-up and after the pick button).
export async function installPrereqs(): Promise<void> {
  if (!installApplies()) return;
  await checkPrereqs();
  renderInstallCard();
}

function stopToolsWait(found: boolean): void {
  clearInterval(home.cltTimer);
  home.cltTimer = undefined;
  const done = home.cltDone;
  home.cltDone = undefined;
  done?.(found);
}

function waitForTools(): Promise<boolean> {
  return new Promise((resolve) => {
    home.cltDone = resolve;
    home.cltTimer = window.setInterval(async () => {
      const p = await checkPrereqs();
      if (p?.clt && home.cltTimer !== undefined) stopToolsWait(true);
    }, 5000);
    renderInstallCard();
  });
}

export async function startInstall(): Promise<void> {
  if (home.startBusy || page.rebuildRunning) return;
  home.startBusy = true;
  renderInstallCard();
  const msg = (key: string) => (key ? say("inst-msg", { key }) : clearMsg("inst-msg"));
  try {
    msg("prereq.checking");
    // The disc the card shows may have gone or changed since it was drawn (ejected, moved): the
    // install builds from the disc as it is now, so that is the one checked and said.
    const shownDisc = page.status?.disc.root ?? null;
    await refreshStatus();
    let p = await invoke("check_prereqs");
    page.prereqs = p;
    if (shownDisc && !page.status?.disc.root && needsDisc(p, page.settings)) {
      say("inst-msg", { key: "inst.discGone", values: { dir: shortenPath(shownDisc) } }, { error: true, topic: "disc" });
      return;
    }
    if (needsDisc(p, page.settings)) {
      msg("");
      await mountFlow();
      p = await invoke("check_prereqs");
      page.prereqs = p;
      if (!p.disc) {
        say("inst-msg", { key: "inst.noDisc" }, { error: true, topic: "disc" });
        return;
      }
    }
    if (cannotDecrypt(p)) {
      say("inst-msg", { key: "inst.needRpcs3" }, { error: true });
      return;
    }
    msg("");
    // Another disc (or one without an ID) would build a game that cannot run: asked first, in
    // words that name the mismatch; that answer stands for the usual question.
    const trouble = discTrouble(page.status);
    if (trouble) {
      renderInstallCard();
      const go = await confirm(troubleText(trouble, true), {
        title: t(TROUBLE_TITLE[trouble.kind]),
        kind: "warning",
        okLabel: t("inst.installAnyway"),
        cancelLabel: t("install.cancel"),
      });
      if (!go) return;
    }
    if (p.freeGb !== null && p.freeGb < p.needGb) {
      const go = await confirm(t("inst.diskLow", { free: p.freeGb, gb: p.needGb }), {
        title: t("inst.title"),
        kind: "warning",
        okLabel: t("inst.anyway"),
        cancelLabel: t("install.cancel"),
      });
      if (!go) return;
    } else if (page.outcome === "" && !trouble) {
      const go = await confirm(t("inst.ask", { min: "15–45", gb: p.needGb || 6 }), {
        title: t("inst.title"),
        kind: "info",
        okLabel: t("inst.start"),
        cancelLabel: t("install.cancel"),
      });
      if (!go) return;
    }
    if (!p.clt) {
      // Tools a macOS update broke: Apple's installer thinks they are there, so only a
      // reinstall by the player helps.
      const broken = p.checks.find((c) => c.key === "cltBroken");
      if (broken) {
        say("inst-msg", { key: "inst.cltBroken", values: broken.vars }, { error: true });
        return;
      }
      msg("inst.clt");
      await invoke("install_clt").catch(() => {});
      if (!(await waitForTools())) {
        msg("");
        return;
      }
    }
    msg("");
    jobStarting("install");
    page.outcome = "";
    const exits = jobStats.exits;
    await invoke("start_install");
    jobAccepted(exits);
    // What was said about mounting the disc is over once the install runs.
    clearTopic("disc");
    // The install makes the default port folder when there are no sources yet.
    if (!p.sources) page.settings.portDir = "";
  } catch (e) {
    jobRefused();
    // The install's own refusals get the install card's fuller words.
    const code = errorCode(e);
    const key =
      code === "no-disc" ? "inst.noDisc" : code === "needs-clt" ? "inst.clt" : code === "needs-rpcs3" ? "inst.needRpcs3" : null;
    say("inst-msg", key ? { key } : errorPart(e), { error: true, topic: key === "inst.noDisc" ? "disc" : undefined });
  } finally {
    home.startBusy = false;
    jobRedraw();
    renderAll();
    // Install (disabled while the flow asks and checks) hides once the install runs: the focus
    // goes to its Cancel, or back to Install when the flow stopped.
    if (focusLost() && currentViewName() === "home") focusFirst("inst-cancel", "inst-start", "btn-play");
  }
}

async function cancelInstall(): Promise<void> {
  if (home.cltTimer !== undefined) {
    stopToolsWait(false);
    return;
  }
  const yes = await confirm(t("inst.askCancel"), {
    title: t("inst.askCancelTitle"),
    kind: "warning",
    okLabel: t("inst.stopInstall"),
    cancelLabel: t("inst.keepGoing"),
  });
  if (!yes) return;
  page.tracker.cancelled = true;
  await invoke("cancel_rebuild").catch(() => {});
}

// The control the focus moves to once an install has ended with the focus on its card: Play for
// an installed game (enabled once the status that follows says it is built: until then the focus
// waits, unless the player puts it somewhere first), Try again after a failure or a cancel.
function settleInstallFocus(): void {
  if (!home.refocus || currentViewName() !== "home") return;
  if (!focusLost()) {
    home.refocus = false; // still on a control of the card, or the player has gone on somewhere
    return;
  }
  if (page.outcome === "done" ? focusFirst("btn-play") : focusFirst("inst-start", "btn-play")) home.refocus = false;
}

// What the end of an install means for the install card.
function installExited(code: number): void {
  const tr = page.tracker;
  if (tr.kind !== "install") return;
  home.refocus = focusLost() || document.activeElement?.closest("#home-install") != null;
  page.outcome = tr.cancelled ? "cancelled" : code === 0 ? "done" : "failed";
  if (page.outcome === "done" || page.outcome === "cancelled") say("inst-msg", { key: `inst.${page.outcome}` });
  else clearMsg("inst-msg");
}

// ---- Play --------------------------------------------------------------------------------

// ---- Steam and the play shortcut ---------------------------------------------------------

async function refreshSteam(): Promise<void> {
  page.steam = await optional("steam_status");
  renderSteam();
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

// Steam rewrites its library on exit, so it must be closed before the entry changes.
async function steamClosed(): Promise<boolean> {
  const s = await optional("steam_status");
  if (!s?.running) return true;
  const quit = await confirm(t("steam.quitAsk"), {
    title: "Steam",
    kind: "warning",
    okLabel: t("steam.quit"),
    cancelLabel: t("install.cancel"),
  });
  if (!quit) {
    say("home-msg", { key: "steam.running" });
    return false;
  }
  say("home-msg", { key: "steam.quitting" });
  await invoke("steam_quit").catch(() => {});
  for (let i = 0; i < 40; i++) {
    await sleep(500);
    const now = await optional("steam_status");
    if (!now?.running) {
      await sleep(1000);
      return true;
    }
  }
  say("home-msg", { key: "steam.quitFailed" }, { error: true });
  return false;
}

async function steamAction(add: boolean): Promise<void> {
  if (home.steamBusy) return;
  if (add) {
    const yes = await confirm(t("steam.confirmAdd"), {
      title: t("steam.add"),
      kind: "info",
      okLabel: t("steam.add"),
      cancelLabel: t("install.cancel"),
    });
    if (!yes) return;
  }
  home.steamBusy = true;
  renderSteam();
  try {
    if (!(await steamClosed())) return;
    if (add) {
      const r = await invoke("steam_add");
      const parts: MsgPart[] = [{ key: "steam.added", values: { n: r.users } }];
      if (!r.art) parts.push(" ", { key: "steam.noArt" });
      say("home-msg", parts);
    } else {
      const removed = await invoke("steam_remove");
      say("home-msg", { key: removed ? "steam.removed" : "steam.notThere" });
    }
  } catch (e) {
    const part = errorPart(e);
    say("home-msg", errorCode(e) === "steam-running" ? part : { key: "steam.failed", values: { e: part } }, { error: true });
  } finally {
    home.steamBusy = false;
    void refreshSteam();
  }
}

async function makeShortcut(): Promise<void> {
  const link = $<HTMLButtonElement>("home-shortcut");
  link.disabled = true;
  try {
    const path = await invoke("create_play_shortcut");
    // Its name is the same in every language; the Finder shows it without ".app".
    const name = (path.split("/").pop() ?? path).replace(/\.app$/, "");
    say("home-msg", { key: "home.shortcutMade", values: { name, path: shortenPath(path) } });
  } catch (e) {
    say("home-msg", { key: "home.shortcutFailed", values: { e: errorPart(e) } }, { error: true });
  } finally {
    link.disabled = false;
  }
}

// ---- Wiring ------------------------------------------------------------------------------

function mount(): void {
  onJobRedraw(renderInstallCard);
  onJobExit(installExited);
  onStatus(() => {
    void refreshSteam();
    if (page.rebuildRunning) scheduleJobRedraw();
  });
  click("btn-play", () => (page.gameRunning ? stop() : play(false)));
  click("btn-online", playOnline);
  click("btn-capture", capture);
  click("blocker-act", () => {
    const action = $("blocker-act").dataset.action;
    if (action === "install" || action === "port") showView("advanced", "install");
    else return mountFlow();
  });
  click("blocker-second", () => ($("blocker-second").dataset.action === "portReset" ? resetPortDir() : pickDiscFolder()));
  click("inst-start", startInstall);
  click("inst-pick", async () => {
    await mountFlow();
    await installPrereqs();
  });
  click("inst-cancel", cancelInstall);
  click("inst-otherdisc", chooseOtherDisc);
  // A disc ejected or changed while the player was elsewhere is said when they come back to the
  // card, not only when Install is pressed.
  const recheckDisc = () => {
    if (document.visibilityState === "visible" && currentViewName() === "home" && installApplies() && !installing() && !home.startBusy)
      void refreshStatus();
  };
  window.addEventListener("focus", recheckDisc);
  document.addEventListener("visibilitychange", recheckDisc);
  click("inst-copy", async () => {
    if (await copyText(page.tracker.lines().join("\n"))) say("inst-msg", { key: "inst.copied" });
  });
  click("inst-showlog", async () => reveal(await logPath("install")));
  click("inst-report", async () => {
    await copyText(page.tracker.lines().slice(-300).join("\n"));
    say("inst-msg", { key: "inst.reportCopied" });
    await invoke("open_url", { url: PORT_ISSUES_URL }).catch((e) => sayError("inst-msg", e));
  });
  const id = $<HTMLInputElement>("online-id");
  id.addEventListener("focus", () => {
    home.onlineUsed = true;
    renderOnline();
  });
  id.addEventListener("input", () => {
    page.settings.onlineId = id.value.trim();
    renderHome();
  });
  id.addEventListener("change", () => scheduleSave());
  click("online-rules", () => invoke("open_url", { url: PSREWIRED_URL }).catch((e) => sayError("home-msg", e)));
  click("save-manage", () => {
    showView("game");
    $("saves-section")?.scrollIntoView({ behavior: matchMedia("(prefers-reduced-motion: reduce)").matches ? "auto" : "smooth" });
  });
  click("save-open", async () => reveal(page.status?.lastSave?.folder ?? (await logPath("saves"))));
  click("open-log", async () => reveal(await logPath("game")));
  click("home-shortcut", makeShortcut);
  click("steam-add", () => steamAction(true));
  click("steam-remove", () => steamAction(false));
}

defineView("home", {
  mount,
  render: renderHome,
  enter: () => void refreshStatus(),
});
