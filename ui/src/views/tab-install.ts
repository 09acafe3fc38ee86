// The setup and rebuild tab: 1 the prerequisites of this computer with their fixes and the live
// output of the build-tools install, 2 the port folder, 3 a rebuild of chosen steps with its
// progress and full log.
import { invoke, optional } from "../api";
import { errorPart } from "../errors";
import { levelIcon, orderChecks, clampJobs, stepsSetting } from "../advanced-logic";
import { confirm, pickPath } from "../dialog-calls";
import { HOMEBREW_URL, RPCS3_DOWNLOAD_URL } from "../config";
import { mountFlow } from "../disc";
import { formatDuration, formatTime, shortenPath } from "../format";
import { copyText } from "../host";
import { t } from "../i18n";
import { describeBar } from "../job-a11y";
import {
  drawLog,
  jobFraction,
  jobStats,
  onJobExit,
  onJobRedraw,
  onSetupExit,
  onSetupRedraw,
  setup,
  setupRefused,
  setupStarting,
} from "../jobs";
import { chosenSteps, REBUILD_STEPS, startRebuild } from "../rebuild";
import {
  $,
  clearMsg,
  click,
  currentTabName,
  currentViewName,
  defineTab,
  el,
  onLanguage,
  onStatus,
  page,
  refreshStatus,
  renderAll,
  say,
  sayError,
  scheduleSave,
  show,
  showView,
} from "../frame";
import type { MsgPart } from "../frame";
import type { Builds, PrereqCheck, Prereqs, SystemCheckRow } from "../types";

const tab = {
  seq: 0,
  cltTimer: undefined as number | undefined,
  candidates: [] as Builds[],
  searching: false,
  searched: false,
};

function onScreen(): boolean {
  return currentViewName() === "advanced" && currentTabName() === "install";
}

function supported(): boolean {
  if (page.status) return page.status.hostSupported;
  if (page.prereqs) return page.prereqs.supported;
  return true;
}

const isMac = () => page.status?.os !== "windows";

// ---- Card 1: prerequisites ------------------------------------------------------------------

export async function refreshPrereqs(): Promise<void> {
  say("prereq-msg", { key: "prereq.checking" });
  const seq = ++tab.seq;
  let p: Prereqs | null = null;
  let failed: MsgPart = "";
  try {
    p = await invoke("check_prereqs");
  } catch (e) {
    failed = errorPart(e);
  }
  if (seq !== tab.seq) return;
  if (p) page.prereqs = p;
  say("prereq-msg", failed);
  if (p?.clt && tab.cltTimer !== undefined) {
    clearInterval(tab.cltTimer);
    tab.cltTimer = undefined;
  }
  renderAll();
}

function checkTitle(c: PrereqCheck): string {
  const key = `prereq.name.${c.name}`;
  const name = t(key);
  return name === key ? c.name : name;
}

function checkDetail(c: PrereqCheck): string {
  if (c.key) {
    const key = `prereq.msg.${c.key}`;
    const text = t(key, c.vars);
    return text === key ? c.message : text;
  }
  return c.path ? "" : c.message;
}

// The button that fixes a check, when there is one.
function fixFor(c: PrereqCheck): HTMLButtonElement | null {
  let label = "";
  let act: () => unknown = () => {};
  switch (c.name) {
    case "xcode-clt":
      if (c.key === "cltBroken") return null;  // Apple's installer takes them for installed
      label = "prereq.installClt";
      act = installClt;
      break;
    case "disc":
      label = "disc.mount";
      act = async () => {
        await mountFlow();
        await refreshPrereqs();
      };
      break;
    case "rpcs3":
      label = "prereq.getRpcs3";
      act = () => openUrl(RPCS3_DOWNLOAD_URL);
      break;
    case "deps":
      if (!isMac()) return null;
      label = "prereq.getBrew";
      act = () => openUrl(HOMEBREW_URL);
      break;
    case "rebuild":
    case "builds":
      label = "port.pickShort";
      act = choosePort;
      break;
    default:
      return null;
  }
  const b = el("button", "btn link", t(label));
  b.addEventListener("click", () => void act());
  return b;
}

async function openUrl(url: string): Promise<void> {
  await invoke("open_url", { url }).catch((e) => sayError("prereq-msg", e));
}

// ---- "Check my Mac" ------------------------------------------------------------------------

let macRows: SystemCheckRow[] | null = null;
let macChecking = false;

// The row's level in the checklist's own styles: a row that could not be told reads as info.
function macLevel(row: SystemCheckRow): string {
  return row.state === "unknown" ? "info" : row.state;
}

function macDetail(row: SystemCheckRow): string {
  const key = `maccheck.msg.${row.key}`;
  const text = t(key, row.vars);
  return text === key ? row.text : text;
}

export async function checkMac(): Promise<void> {
  if (macChecking) return;
  macChecking = true;
  renderMacCheck();
  try {
    macRows = await invoke("system_check");
    clearMsg("maccheck-msg");
  } catch (e) {
    sayError("maccheck-msg", e);
  } finally {
    macChecking = false;
    renderMacCheck();
  }
}

function renderMacCheck(): void {
  const run = $<HTMLButtonElement>("maccheck-run");
  run.disabled = macChecking;
  run.textContent = t(macChecking ? "maccheck.running" : macRows ? "maccheck.again" : "maccheck.run");
  const pill = $("maccheck-pill");
  const list = $("maccheck-list");
  list.replaceChildren();
  if (!macRows) {
    pill.textContent = "";
    pill.className = "pill";
    return;
  }
  for (const row of orderChecks(macRows.map((r) => ({ ...r, level: macLevel(r) })))) {
    const item = el("li", `check lv-${row.level}`);
    const icon = el("span", "check-icon", row.state === "unknown" ? "?" : levelIcon(row.level));
    icon.setAttribute("aria-hidden", "true");
    const body = el("div", "check-body");
    const title = t(`maccheck.name.${row.id}`);
    const detail = macDetail(row);
    body.append(el("div", "check-title", title), el("div", "check-detail", detail));
    item.append(icon, body);
    if (row.settings) {
      // Opens the pane only when the player asks: nothing is changed from here.
      const settings = row.settings;
      const open = el("button", "btn link", t("maccheck.openSettings"));
      open.addEventListener("click", () => void invoke("open_url", { url: settings }).catch((e) => sayError("maccheck-msg", e)));
      item.append(open);
    }
    item.setAttribute("aria-label", `${title}: ${t(`maccheck.state.${row.state}`)}, ${detail}`);
    list.append(item);
  }
  const problems = macRows.filter((r) => r.state === "warn" || r.state === "fail").length;
  pill.textContent = problems ? t("maccheck.pillN", { n: problems }) : t("maccheck.pillOk");
  pill.className = `pill ${problems ? "warn" : "ok"}`;
}

function renderPrereqs(): void {
  const p = page.prereqs;
  const list = $("prereq-list");
  list.replaceChildren();
  const pill = $("prereq-pill");
  pill.textContent = "";
  $("prereq-card").classList.toggle("done", !!p?.ok);
  const fix = $<HTMLButtonElement>("prereq-fix");
  fix.hidden = true;
  show("prereq-cancel", setup.running);
  if (!p || !p.supported) return;

  for (const c of orderChecks(p.checks)) {
    const item = el("li", `check lv-${c.level}`);
    const icon = el("span", "check-icon", levelIcon(c.level));
    icon.setAttribute("aria-hidden", "true");
    const body = el("div", "check-body");
    const title = el("div", "check-title", checkTitle(c));
    if (c.optional) title.append(" ", el("span", "pill muted-pill", t("prereq.optionalTag")));
    body.append(title);
    const detail = checkDetail(c);
    if (detail) body.append(el("div", "check-detail", detail));
    if (c.path) {
      const path = el("div", "check-path mono", shortenPath(c.path));
      path.title = c.path;
      body.append(path);
    }
    item.append(icon, body);
    if (c.level === "warn" || c.level === "fail") {
      const b = fixFor(c);
      if (b) item.append(b);
    }
    // The level is read out, not only drawn.
    item.setAttribute("aria-label", `${checkTitle(c)}: ${c.level}${detail ? `, ${detail}` : ""}`);
    list.append(item);
  }

  const fails = p.checks.filter((c) => c.level === "fail").length;
  const warns = p.checks.filter((c) => c.level === "warn").length;
  if (fails) {
    pill.textContent = t("prereq.missingN", { n: fails });
    pill.className = "pill bad";
  } else if (warns) {
    pill.textContent = t(warns === 1 ? "prereq.readyWarning" : "prereq.readyWarnings", { n: warns });
    pill.className = "pill warn";
  } else {
    pill.textContent = t("prereq.allOk");
    pill.className = "pill ok";
  }

  const offer = isMac() && (!p.clt || (!p.deps && !!p.sources && p.bootstrap));
  fix.hidden = !offer;
  fix.textContent = t(p.clt ? "prereq.fixDeps" : "prereq.installClt");
  fix.disabled = setup.running || page.rebuildRunning;
}

async function installClt(): Promise<void> {
  const yes = await confirm(t("prereq.askClt"), { title: t("prereq.installClt"), kind: "info" });
  if (!yes) return;
  try {
    await invoke("install_clt");
    say("prereq-msg", { key: "prereq.cltStarted" });
    if (tab.cltTimer === undefined) tab.cltTimer = window.setInterval(() => void refreshPrereqs(), 15000);
  } catch (e) {
    sayError("prereq-msg", e);
  }
}

async function installDeps(): Promise<void> {
  // Every press answers: a running install says so, and a press without a check to act on
  // checks first.
  if (setup.running) {
    say("prereq-msg", { key: "prereq.depsRunning" });
    return;
  }
  if (!page.prereqs) await refreshPrereqs();
  const p = page.prereqs;
  if (!p) return; // the check's own failure is on screen
  if (p.deps) {
    say("prereq-msg", { key: "prereq.depsDone" });
    return;
  }
  const yes = await confirm(t("prereq.askDeps", { dir: shortenPath(p.depsDir) }), {
    title: t("prereq.fixDeps"),
    kind: "info",
  });
  if (!yes) return;
  setupStarting();
  show("setup-log", true);
  const exits = setup.exits;
  try {
    await invoke("install_deps");
    // A bootstrap that ends at once may have ended before its start was answered.
    if (setup.exits === exits) {
      setup.running = true;
      say("prereq-msg", { key: "prereq.depsRunning" });
    }
  } catch (e) {
    setupRefused();
    sayError("prereq-msg", e);
  }
  renderPrereqs();
}

function drawSetupLog(): void {
  const box = $("setup-log");
  if (setup.lines.length) box.hidden = false;
  drawLog(box, setup.lines, setup.count);
}

async function setupEnded(code: number): Promise<void> {
  await refreshPrereqs();
  say("prereq-msg", code === 0 ? { key: "prereq.depsDone" } : { key: "prereq.depsFailed", values: { code } });
}

// ---- Card 2: the port folder -------------------------------------------------------------

export async function searchPorts(): Promise<void> {
  tab.searching = true;
  renderPort();
  tab.candidates = (await optional("find_port_dirs")) ?? [];
  tab.searching = false;
  tab.searched = true;
  renderPort();
}

function buildsLine(b: Builds): [string, string] {
  return b.ok
    ? [t("port.ok", { date: formatTime(b.builtAt) || "?" }), "ok-text"]
    : [t("port.missing", { missing: b.missing.join(", ") }), "warn-text"];
}

function renderPort(): void {
  const field = $<HTMLInputElement>("port-dir");
  const dir = String(page.settings.portDir ?? "");
  if (document.activeElement !== field) field.value = dir;
  field.setAttribute("aria-label", t("port.title"));
  const b = page.status?.builds ?? null;
  const pill = $("port-pill");
  const summary = $("port-summary");
  summary.replaceChildren();
  if (b) {
    const root = el("p", "mono");
    root.textContent = (dir ? "" : `${t("port.autoFound")} `) + shortenPath(b.root);
    root.title = b.root;
    const [line, cls] = buildsLine(b);
    summary.append(root, el("p", cls, line), el("p", "muted", t(b.rebuildSh ? "port.canRebuild" : "port.noRebuild")));
    pill.textContent = t(b.ok ? "port.ready" : "port.notReady");
    pill.className = `pill ${b.ok ? "ok" : "warn"}`;
  } else {
    pill.textContent = t("port.none");
    pill.className = "pill warn";
  }
  if (tab.searching) {
    pill.textContent = t("port.searching");
    pill.className = "pill";
  } else if (tab.searched && !tab.candidates.length) {
    // The search just made found nothing, not even the folder in use: said so, whatever that is.
    pill.textContent = t("port.none");
    pill.className = "pill warn";
  }
  const gone = page.status?.portDirMissing;
  if (gone && !tab.searching) {
    summary.replaceChildren(el("p", "bad-text", t("port.dirMissing", { dir: shortenPath(gone) })));
    pill.textContent = t("port.dirMissingPill");
    pill.className = "pill bad";
  }
  $("port-card").classList.toggle("done", !!b?.ok);

  const list = $("port-cands");
  list.replaceChildren();
  for (const c of tab.candidates) {
    if (b && c.root === b.root) continue;
    const item = el("li", "cand");
    const text = el("div", "cand-body");
    const root = el("div", "mono", shortenPath(c.root));
    root.title = c.root;
    const [line, cls] = buildsLine(c);
    text.append(root, el("div", cls, line));
    const use = el("button", "btn", t("port.use"));
    use.setAttribute("aria-label", `${t("port.use")}: ${shortenPath(c.root)}`);
    use.addEventListener("click", () => useFolder(c.root));
    item.append(text, use);
    list.append(item);
  }
}

function useFolder(path: string): void {
  // What the last search found stays listed; the pill speaks of the folder now chosen.
  tab.searched = false;
  page.settings.portDir = path;
  $<HTMLInputElement>("port-dir").value = path;
  scheduleSave(() => {
    void refreshStatus();
    void refreshPrereqs();
  });
}

async function choosePort(): Promise<void> {
  showView("advanced", "install");
  const path = await pickPath({
    title: t("port.title"),
    directory: true,
    defaultPath: String(page.settings.portDir ?? "") || undefined,
  });
  if (path) useFolder(path);
}

// ---- Card 3: the rebuild -----------------------------------------------------------------

function buildStepPicker(): void {
  const box = $("run-steps");
  for (const s of REBUILD_STEPS) {
    const label = el("label", "step-pick");
    const box1 = el("input");
    box1.type = "checkbox";
    box1.value = s;
    box1.addEventListener("change", stepsChanged);
    label.append(box1, el("span", "", ""));
    label.lastElementChild!.setAttribute("data-i18n", `step.${s}`);
    label.lastElementChild!.textContent = t(`step.${s}`);
    box.append(label);
  }
}

function stepsChanged(): void {
  const ticked = [...document.querySelectorAll<HTMLInputElement>("#run-steps input:checked")].map((i) => i.value);
  page.settings.rebuildSteps = stepsSetting(ticked, REBUILD_STEPS);
  scheduleSave();
}

function renderRunControls(): void {
  const chosen = chosenSteps();
  for (const box of document.querySelectorAll<HTMLInputElement>("#run-steps input"))
    box.checked = chosen.length === 0 || chosen.includes(box.value);
  const jobs = $<HTMLInputElement>("run-jobs");
  if (document.activeElement !== jobs) jobs.value = String(clampJobs(Number(page.settings.jobs ?? 0)));
  const b = page.status?.builds;
  show("run-needrepo", !b?.rebuildSh);
  $<HTMLButtonElement>("run-start").disabled = !b?.rebuildSh || page.rebuildRunning || page.gameRunning;
  show("run-cancel", page.rebuildRunning);
  show("run-copy", page.tracker.lineCount() > 0);
}

function renderProgress(): void {
  const tr = page.tracker;
  const running = page.rebuildRunning;
  const started = running || tr.lineCount() > 0;
  show("run-live", started);
  if (!started) return;
  // A job that ended without success stays drawn where it stopped, as stopped.
  const stopped = !running && tr.stoppedAt !== null;
  const f = jobFraction();
  $("run-bar").style.width = `${(f * 100).toFixed(2)}%`;
  $("run-bar").parentElement!.classList.toggle("stopped", stopped);
  let text = "";
  if (running) {
    text = `${Math.floor(f * 100)}%`;
    const eta = tr.remainingMinutes();
    if (eta !== null) text += ` · ${t("install.eta", { min: Math.max(1, Math.round(eta)) })}`;
  } else if (stopped && tr.steps.length) text = t("inst.stoppedPct", { pct: Math.floor(f * 100) });
  $("run-progress").textContent = text;
  describeBar($("run-bar"), f, text);
  const list = $("run-steplist");
  const items = tr.steps.map((s) => {
    let line = `${t(`step.${s.id}`)} · ${t(`state.${s.state}`)}`;
    if (s.seconds !== undefined) line += ` · ${formatDuration(s.seconds)}`;
    return el("li", `step-${s.state}`, line);
  });
  list.replaceChildren(...items);
}

function redraw(): void {
  if (!onScreen()) return;
  drawLog($("run-log"), page.tracker.lines(), page.tracker.lineCount() + jobLinesSeen());
  renderProgress();
  renderRunControls();
  renderPrereqs();
}

// Lines fed so far; with the shown count it tells the log box whether anything changed.
function jobLinesSeen(): number {
  return jobStats.lines + jobStats.exits;
}

function jobEnded(code: number): void {
  const tr = page.tracker;
  let text: MsgPart;
  if (tr.cancelled) text = { key: "install.cancelled" };
  else if (code === 0) text = { key: tr.kind === "pull" ? "update.pulled" : "install.done" };
  else text = { key: "install.failed", values: { code } };
  say("install-msg", text);
  $("install-msg").className = `msg ${code === 0 && !tr.cancelled ? "ok-text" : "bad-text"}`;
}

async function cancelRebuild(): Promise<void> {
  page.tracker.cancelled = true;
  await invoke("cancel_rebuild").catch(() => {});
}

// ---- Wiring ------------------------------------------------------------------------------

function render(): void {
  const st = page.status;
  show("adv-unsupported", !supported());
  show("adv-experimental", !!st?.experimental);
  for (const id of ["prereq-card", "port-card", "run-card"]) $(id).classList.toggle("disabled", !supported());
  renderPrereqs();
  drawSetupLog();
  renderPort();
  renderRunControls();
  $("run-log").dataset.key = "";
  drawLog($("run-log"), page.tracker.lines(), page.tracker.lineCount() + jobLinesSeen());
  renderProgress();
}

function mount(): void {
  buildStepPicker();
  onLanguage(() => {
    for (const s of document.querySelectorAll<HTMLElement>("#run-steps [data-i18n]")) s.textContent = t(s.dataset.i18n!);
  });
  onJobRedraw(redraw);
  onJobExit(jobEnded);
  onSetupRedraw(drawSetupLog);
  onSetupExit((code) => void setupEnded(code));
  onStatus(() => {
    if (onScreen()) renderPort();
  });
  click("prereq-recheck", refreshPrereqs);
  click("prereq-fix", () => (page.prereqs?.clt ? installDeps() : installClt()));
  click("prereq-cancel", () => invoke("cancel_setup").catch(() => {}));
  click("port-pick", choosePort);
  click("port-find", searchPorts);
  click("maccheck-run", checkMac);
  onLanguage(renderMacCheck);
  renderMacCheck();
  const field = $<HTMLInputElement>("port-dir");
  field.addEventListener("change", () => useFolder(field.value.trim()));
  const jobs = $<HTMLInputElement>("run-jobs");
  jobs.addEventListener("change", () => {
    const n = clampJobs(jobs.value);
    page.settings.jobs = n;
    jobs.value = String(n);
    scheduleSave();
  });
  click("run-start", startRebuild);
  click("run-cancel", cancelRebuild);
  click("run-copy", async () => {
    if (await copyText(page.tracker.lines().join("\n"))) say("install-msg", { key: "inst.copied" });
  });
}

defineTab("install", {
  mount,
  render,
  enter: () => {
    void refreshPrereqs();
    // Once per start: the check asks a few system tools, which takes a moment.
    if (isMac() && !macRows && !macChecking) void checkMac();
  },
});
