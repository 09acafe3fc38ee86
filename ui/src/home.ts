// The home view: the game, what stops it from starting, the one-button install with its
// progress, play and stop, online play, Steam, the play shortcut and the small cards.
import { confirm, invoke, pickPath } from "./bridge";
import { PORT_ISSUES_URL, PSREWIRED_URL } from "./config";
import { formatTime, shortenPath } from "./format";
import { t } from "./i18n";
import {
  blocker,
  buildsReady,
  cannotDecrypt,
  classifyFailure,
  failureDetail,
  installCardApplies,
  needsDisc,
  onlineReadiness,
  playErrorKey,
  TITLE_ID,
} from "./rules";
import {
  $,
  cancelPendingSave,
  el,
  errorText,
  onRender,
  onStatus,
  optional,
  page,
  refreshStatus,
  scheduleSave,
  showView,
} from "./shell";
import type { Prereqs, SteamStatus } from "./types";

interface PlayStarted {
  log: string;
  report: string | null;
  mounted: string | null;
  firstBoot: boolean;
  backup: string | null;
  backupError: string | null;
}

const home = {
  startBusy: false,
  cltTimer: undefined as number | undefined,
  cltDone: undefined as ((found: boolean) => void) | undefined,
  steamBusy: false,
};

function setMsg(id: string, text: string): void {
  const m = document.getElementById(id);
  if (m) m.textContent = text;
}

function show(id: string, on: boolean): void {
  $(id).hidden = !on;
}

// Pictures arrive as PNG data URLs; anything else is not put into the page.
function safePicture(url: string | null | undefined): string | null {
  return url && /^data:image\/png;base64,[A-Za-z0-9+/=]+$/.test(url) ? url : null;
}

export function installing(): boolean {
  return page.tracker.kind === "install" && page.rebuildRunning;
}

export function installApplies(): boolean {
  return installCardApplies({
    status: page.status,
    trackerKind: page.tracker.kind,
    jobRunning: page.rebuildRunning,
    outcome: page.outcome,
  });
}

// Text of a play or online error: a known short code becomes a sentence, anything else is shown
// as the back end wrote it.
function playError(e: unknown): string {
  const text = errorText(e);
  const key = playErrorKey(text);
  return key ? t(key) : text;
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

  const playBtn = $<HTMLButtonElement>("btn-play");
  playBtn.classList.toggle("stop", page.gameRunning);
  $("btn-play-text").textContent = t(page.gameRunning ? "home.stop" : "home.play");
  playBtn.disabled = !page.gameRunning && (page.rebuildRunning || !st?.hostSupported || !ready);

  const onlineReady = onlineReadiness(String(page.settings.onlineId ?? ""), st) === "online.ready";
  $<HTMLButtonElement>("btn-online").disabled =
    page.gameRunning || page.rebuildRunning || !st?.hostSupported || !onlineReady;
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
  $("blocker-text").textContent = t(b.text, b.values);
  $("blocker-act").textContent = t(b.action === "install" ? "block.buildsAct" : "disc.mount");
  $("blocker-act").dataset.action = b.action;
  show("blocker-second", b.second === "folder");
}

export function renderInstallCard(): void {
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
    : t("inst.lead", { min: "15–45", gb: page.prereqs?.needGb ?? 6 });

  const st = page.status;
  const img = String(page.settings.discImage ?? "") || st?.disc.image || st?.disc.root || "";
  $("inst-disc").textContent = img ? t("inst.disc", { img: shortenPath(img) }) : page.prereqs?.elfs ? "" : t("inst.noDisc");

  const live = busy || waiting || page.outcome === "failed" || page.outcome === "cancelled";
  show("inst-live", live);
  if (live) {
    const stage = tr.stage();
    $("inst-stage").textContent = waiting
      ? t("inst.cltWaiting")
      : stage
        ? t(`inst.stage.${stage.id}`)
        : t("inst.starting");
    const f = busy || page.outcome !== "" ? tr.fraction() : 0;
    $("inst-bar").style.width = `${(f * 100).toFixed(2)}%`;
    let progress = "";
    if (busy) {
      const i = stage ? tr.steps.indexOf(stage) + 1 : 0;
      progress = `${t("inst.stepN", { i, n: tr.steps.length })} · ${Math.floor(f * 100)}%`;
      const eta = tr.remainingMinutes();
      if (eta !== null) progress += ` · ${t("install.eta", { min: Math.max(1, Math.round(eta)) })}`;
    }
    $("inst-progress").textContent = progress;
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
  start.disabled = home.startBusy || page.gameRunning || (page.rebuildRunning && tr.kind !== "install");
  const pick = $("inst-pick");
  pick.hidden = !offer;
  pick.textContent = t(page.settings.discImage || st?.disc.image ? "inst.pickOther" : "inst.pickDisc");
  show("inst-cancel", busy || waiting);
  const hasLog = tr.kind === "install" && tr.lineCount() > 0;
  show("inst-copy", hasLog);
  show("inst-showlog", hasLog);
  show("inst-report", failed);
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
  state.textContent = t(key);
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
  else state = ready ? "home.st.ready" : "home.st.notBuilt";
  fact(list, t("home.st.state"), t(state), page.gameRunning || ready ? "ok-text" : "warn-text");
  const disc = st.disc.image || st.disc.root;
  fact(list, t("home.st.disc"), disc ? shortenPath(disc) : t("home.st.noDisc"), disc ? "" : "warn-text");
  if (ready) fact(list, t("home.st.hdd"), t(st.firstBoot ? "home.st.hddPending" : "home.st.hddDone"));
  if (st.builds) fact(list, t("home.st.port"), shortenPath(st.builds.root));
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

// Asks for a disc image and mounts it; true when one was mounted.
export async function mountFlow(): Promise<boolean> {
  const path = await pickPath({
    title: t("disc.mount"),
    filters: [{ name: t("disc.imageFilter"), extensions: ["iso", "ISO", "dmg", "cdr"] }],
  });
  if (!path) return false;
  setMsg("disc-msg", t("disc.mounting"));
  setMsg("home-msg", t("disc.mounting"));
  let ok = false;
  try {
    const info = await invoke<{ root: string | null }>("mount_image", { path });
    page.settings.discImage = path;
    page.settings.discPath = info.root ?? "";
    const msg = t("disc.mounted", { dir: info.root ?? "" });
    setMsg("disc-msg", msg);
    setMsg("home-msg", msg);
    ok = true;
  } catch (e) {
    setMsg("disc-msg", errorText(e));
    setMsg("home-msg", errorText(e));
  }
  await refreshStatus();
  return ok;
}

async function pickDiscFolder(): Promise<void> {
  const dir = await pickPath({ title: t("disc.folder"), directory: true });
  if (!dir) return;
  page.settings.discPath = dir;
  scheduleSave(async () => {
    await refreshStatus();
    const msg = page.status?.disc.root ? "" : t("disc.notADisc", { dir });
    setMsg("disc-msg", msg);
    setMsg("home-msg", msg);
  });
}

// ---- Install -----------------------------------------------------------------------------

async function checkPrereqs(): Promise<Prereqs | null> {
  const p = await optional<Prereqs>("check_prereqs");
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
  const msg = (text: string) => setMsg("inst-msg", text);
  try {
    msg(t("prereq.checking"));
    let p = await invoke<Prereqs>("check_prereqs");
    page.prereqs = p;
    if (needsDisc(p, page.settings)) {
      msg("");
      await mountFlow();
      p = await invoke<Prereqs>("check_prereqs");
      page.prereqs = p;
      if (!p.disc) {
        msg(t("inst.noDisc"));
        return;
      }
    }
    if (cannotDecrypt(p)) {
      msg(t("inst.needRpcs3"));
      return;
    }
    msg("");
    if (p.freeGb !== null && p.freeGb < p.needGb) {
      const go = await confirm(t("inst.diskLow", { free: p.freeGb, gb: p.needGb }), {
        title: t("inst.title"),
        kind: "warning",
        okLabel: t("inst.anyway"),
        cancelLabel: t("install.cancel"),
      });
      if (!go) return;
    } else if (page.outcome === "") {
      const go = await confirm(t("inst.ask", { min: "15–45", gb: p.needGb || 6 }), {
        title: t("inst.title"),
        kind: "info",
        okLabel: t("inst.start"),
        cancelLabel: t("install.cancel"),
      });
      if (!go) return;
    }
    if (!p.clt) {
      msg(t("inst.clt"));
      await invoke("install_clt").catch(() => {});
      if (!(await waitForTools())) {
        msg("");
        return;
      }
    }
    msg("");
    page.tracker.reset("install");
    page.outcome = "";
    const exits = jobStats.exits;
    await invoke("start_install");
    // A job that fails at once can end before its start is answered.
    if (jobStats.exits === exits) page.rebuildRunning = true;
    // The install makes the default port folder when there are no sources yet.
    if (!p.sources) page.settings.portDir = "";
  } catch (e) {
    const text = errorText(e);
    const key = { "no-disc": "inst.noDisc", clt: "inst.clt", rpcs3: "inst.needRpcs3" }[text];
    msg(key ? t(key) : text);
  } finally {
    home.startBusy = false;
    jobRedraw();
    renderHome();
  }
}

async function cancelInstall(): Promise<void> {
  if (home.cltTimer !== undefined) {
    stopToolsWait(false);
    return;
  }
  const yes = await confirm(t("inst.askCancel"), {
    title: t("install.cancel"),
    kind: "warning",
    okLabel: t("install.cancel"),
    cancelLabel: t("inst.keepGoing"),
  });
  if (!yes) return;
  page.tracker.cancelled = true;
  await invoke("cancel_rebuild").catch(() => {});
}

async function copyText(text: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}

// ---- Jobs: lines are drawn at most once per animation frame --------------------------------

const jobRenderers: Array<() => void> = [renderInstallCard];
let frame = 0;
export const jobStats = { lines: 0, renders: 0, exits: 0 };

export function onJobRedraw(fn: () => void): void {
  jobRenderers.push(fn);
}

// A step without counters still creeps forward with time, and the estimate counts down: while a
// job runs the progress is redrawn every second even when no line arrives.
let ticker: number | undefined;

function scheduleJobRedraw(): void {
  if (!frame) frame = requestAnimationFrame(jobRedraw);
}

export function jobRedraw(): void {
  frame = 0;
  jobStats.renders++;
  for (const fn of jobRenderers) fn();
  if (page.rebuildRunning && ticker === undefined) ticker = window.setInterval(scheduleJobRedraw, 1000);
  if (!page.rebuildRunning && ticker !== undefined) {
    clearInterval(ticker);
    ticker = undefined;
  }
}

export function jobLine(line: unknown): void {
  page.tracker.feed(String(line));
  jobStats.lines++;
  scheduleJobRedraw();
}

// The launcher left out lines this page did not read in time: the log says how many, where.
export function jobMissed(payload: unknown): void {
  const p = payload as { event?: string; missed?: number };
  if (p?.event !== "rebuild-line") return;
  jobLine(t("inst.missed", { n: Number(p.missed ?? 0) }));
}

export function jobExit(code: number, afterJob: () => void): void {
  jobStats.exits++;
  page.rebuildRunning = false;
  const tr = page.tracker;
  tr.finish(code === 0);
  if (tr.kind === "install") {
    page.outcome = tr.cancelled ? "cancelled" : code === 0 ? "done" : "failed";
    setMsg("inst-msg", page.outcome === "done" ? t("inst.done") : page.outcome === "cancelled" ? t("inst.cancelled") : "");
  }
  if (frame) cancelAnimationFrame(frame);
  jobRedraw();
  renderHome();
  void refreshStatus();
  afterJob();
}

// ---- Play --------------------------------------------------------------------------------

// What else follows a start or an end of the game (the debug report, owned elsewhere).
export const homeHooks = { afterGame: () => {} };

export async function play(diagnostic: boolean): Promise<void> {
  try {
    const r = await invoke<PlayStarted>("play", { diagnostic });
    page.gameRunning = true;
    let msg = r.report ? t("home.startedDiag", { dir: r.report }) : t("home.started", { log: r.log });
    if (r.mounted) msg += ` ${t("home.mounted", { dir: r.mounted })}`;
    if (r.firstBoot) msg += ` ${t("home.firstBootShort")}`;
    if (r.backup) msg += t("home.backedUp", { id: r.backup });
    if (r.backupError) msg += t("home.backupFailed", { e: r.backupError });
    setMsg("home-msg", msg);
    setMsg("report-msg", "");
  } catch (e) {
    setMsg("home-msg", playError(e));
  }
  renderHome();
  await refreshStatus();
  homeHooks.afterGame();
}

async function stop(): Promise<void> {
  try {
    await invoke("stop_game");
  } catch (e) {
    setMsg("home-msg", errorText(e));
  }
}

export function gameExited(code: unknown): void {
  page.gameRunning = false;
  setMsg("home-msg", t("home.exited", { code: String(code) }));
  renderHome();
  void refreshStatus();
  homeHooks.afterGame();
}

export async function playOnline(): Promise<void> {
  cancelPendingSave();
  page.settings.onlineId = $<HTMLInputElement>("online-id").value.trim() || String(page.settings.onlineId ?? "");
  try {
    await invoke("save_settings", { settings: page.settings });
    const r = await invoke<{ log: string; mounted: string | null }>("play_online");
    page.gameRunning = true;
    let msg = t("online.started", { log: r.log });
    if (r.mounted) msg += ` ${t("home.mounted", { dir: r.mounted })}`;
    setMsg("home-msg", msg);
  } catch (e) {
    setMsg("home-msg", playError(e));
  }
  await refreshStatus();
}

// Captures the frame on screen of a live debug session.
async function capture(): Promise<void> {
  try {
    const info = await invoke<{ captures: number }>("report_capture");
    const text = t("report.captured", { n: info.captures });
    setMsg("home-msg", text);
    setMsg("report-msg", text);
  } catch (e) {
    setMsg("home-msg", errorText(e));
    setMsg("report-msg", errorText(e));
  }
}

// ---- Steam and the play shortcut ---------------------------------------------------------

async function refreshSteam(): Promise<void> {
  page.steam = await optional<SteamStatus>("steam_status");
  renderSteam();
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

// Steam rewrites its library on exit, so it must be closed before the entry changes.
async function steamClosed(): Promise<boolean> {
  const s = await optional<SteamStatus>("steam_status");
  if (!s?.running) return true;
  const quit = await confirm(t("steam.quitAsk"), {
    title: "Steam",
    kind: "warning",
    okLabel: t("steam.quit"),
    cancelLabel: t("install.cancel"),
  });
  if (!quit) {
    setMsg("home-msg", t("steam.running"));
    return false;
  }
  setMsg("home-msg", t("steam.quitting"));
  await invoke("steam_quit").catch(() => {});
  for (let i = 0; i < 40; i++) {
    await sleep(500);
    const now = await optional<SteamStatus>("steam_status");
    if (!now?.running) {
      await sleep(1000);
      return true;
    }
  }
  setMsg("home-msg", t("steam.quitFailed"));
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
      const r = await invoke<{ users: number; art: boolean }>("steam_add");
      setMsg("home-msg", t("steam.added", { n: r.users }) + (r.art ? "" : ` ${t("steam.noArt")}`));
    } else {
      const removed = await invoke<boolean>("steam_remove");
      setMsg("home-msg", t(removed ? "steam.removed" : "steam.notThere"));
    }
  } catch (e) {
    const text = errorText(e);
    setMsg("home-msg", text === "steam-running" ? t("steam.running") : t("steam.failed", { e: text }));
  } finally {
    home.steamBusy = false;
    void refreshSteam();
  }
}

async function makeShortcut(): Promise<void> {
  const link = $<HTMLButtonElement>("home-shortcut");
  link.disabled = true;
  try {
    const path = await invoke<string>("create_play_shortcut");
    setMsg("home-msg", t("home.shortcutDone", { path: shortenPath(path) }));
  } catch (e) {
    setMsg("home-msg", t("home.shortcutFailed", { e: errorText(e) }));
  } finally {
    link.disabled = false;
  }
}

async function reveal(path: string | null | undefined): Promise<void> {
  if (!path) return;
  await invoke("reveal", { path }).catch((e) => setMsg("home-msg", errorText(e)));
}

async function logPath(name: string): Promise<string | null> {
  const paths = await optional<Record<string, string>>("log_paths");
  return paths?.[name] ?? null;
}

// ---- Wiring ------------------------------------------------------------------------------

function click(id: string, fn: () => unknown): void {
  $(id).addEventListener("click", (e) => {
    e.preventDefault();
    void fn();
  });
}

export function wireHome(): void {
  onRender(renderHome);
  onStatus(() => {
    void refreshSteam();
    if (page.rebuildRunning) scheduleJobRedraw();
  });
  click("btn-play", () => (page.gameRunning ? stop() : play(false)));
  click("btn-online", playOnline);
  click("btn-capture", capture);
  click("blocker-act", () => ($("blocker-act").dataset.action === "install" ? showView("advanced", "install") : mountFlow()));
  click("blocker-second", pickDiscFolder);
  click("inst-start", startInstall);
  click("inst-pick", async () => {
    await mountFlow();
    await installPrereqs();
  });
  click("inst-cancel", cancelInstall);
  click("inst-copy", async () => {
    if (await copyText(page.tracker.lines().join("\n"))) setMsg("inst-msg", t("inst.copied"));
  });
  click("inst-showlog", async () => reveal(await logPath("install")));
  click("inst-report", async () => {
    await copyText(page.tracker.lines().slice(-300).join("\n"));
    setMsg("inst-msg", t("inst.reportCopied"));
    await invoke("open_url", { url: PORT_ISSUES_URL }).catch((e) => setMsg("inst-msg", errorText(e)));
  });
  const id = $<HTMLInputElement>("online-id");
  id.addEventListener("input", () => {
    page.settings.onlineId = id.value.trim();
    renderHome();
  });
  id.addEventListener("change", () => scheduleSave());
  click("online-rules", () => invoke("open_url", { url: PSREWIRED_URL }).catch((e) => setMsg("home-msg", errorText(e))));
  click("save-manage", () => {
    showView("game");
    $("saves-section")?.scrollIntoView({ behavior: "smooth" });
  });
  click("save-open", async () => reveal(page.status?.lastSave?.folder ?? (await logPath("saves"))));
  click("open-log", async () => reveal(await logPath("game")));
  click("home-shortcut", makeShortcut);
  click("steam-add", () => steamAction(true));
  click("steam-remove", () => steamAction(false));
}
