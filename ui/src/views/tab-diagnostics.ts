// The debug-mode tab: play in debug mode, capture frames while the session runs, and the list of
// recorded sessions with their analysis, archive and delete actions.
import { invoke, listen } from "../api";
import { reportPill, reportTime } from "../advanced-logic";
import { confirm } from "../dialog-calls";
import { PORT_ISSUES_URL } from "../config";
import { formatDuration, formatSize, shortenPath } from "../format";
import { capture, play, waitingStart } from "../play";
import { reveal } from "../host";
import { locale, t } from "../i18n";
import { buildsReady } from "../rules";
import { onReportInfo, refreshReportInfo } from "../reports";
import { $, click, defineTab, el, sayError, page, setMsg, show, say } from "../frame";
import type { ReportInfo } from "../types";
import { exposeForTests } from "../test-hooks";

type Action = "analyse" | "zip";

const diag = {
  list: [] as ReportInfo[],
  actions: new Map<string, Action>(),
  // Script time of the last list render, in milliseconds (read by the browser tests).
  listMs: 0,
};


function renderCard(): void {
  const r = page.report;
  const live = !!r?.live && page.gameRunning;
  $("report-hint").textContent = t(live ? "report.hintLive" : page.gameRunning ? "report.hintNotDiag" : "report.hintIdle");
  const playBtn = $<HTMLButtonElement>("report-play");
  playBtn.hidden = page.gameRunning;
  // Waiting for a saves operation to end before it starts: the button calls the start off.
  const waiting = waitingStart();
  playBtn.textContent = t(waiting === "debug" ? "home.cancelWait" : "report.play");
  playBtn.disabled =
    waiting !== "debug" && (!!waiting || page.rebuildRunning || !page.status?.hostSupported || !buildsReady(page.status));
  show("report-capture", live);
  let state = "";
  if (live && r) {
    state = t("report.state", { id: r.id, captures: r.captures, passes: r.passes, size: formatSize(r.bytes) });
    if (r.pending) state += t("report.pending");
  }
  $("report-state").textContent = state;
}

// One formatter per language: making one per call costs about a millisecond each.
let dateFormat: { lang: string; fmt: Intl.DateTimeFormat } | null = null;

function when(id: string): string {
  const d = reportTime(id);
  if (!d) return id;
  if (dateFormat?.lang !== locale())
    dateFormat = { lang: locale(), fmt: new Intl.DateTimeFormat(locale(), { dateStyle: "medium", timeStyle: "short" }) };
  return dateFormat.fmt.format(d);
}

function pill(text: string, cls: string): HTMLElement {
  return el("span", `pill ${cls}`, text);
}

function button(label: string, cls: string, fn: () => unknown, disabled = false): HTMLButtonElement {
  const b = el("button", cls, label);
  b.disabled = disabled;
  b.addEventListener("click", () => void fn());
  return b;
}

function item(r: ReportInfo): HTMLElement {
  const li = el("li", "report");
  const head = el("div", "report-head");
  const name = when(r.id);
  head.append(el("strong", "", name));
  if (r.duration !== null) head.append(el("span", "muted", formatDuration(r.duration)));
  const p = reportPill(r, page.gameRunning);
  head.append(pill(t(p.key, p.values), p.tone ?? ""));
  if (r.crashReport) head.append(pill(t("report.crashReport"), "bad"));
  li.append(head);
  li.append(
    el(
      "div",
      "muted",
      t("report.rowMeta", {
        captures: r.captures,
        passes: r.passes,
        log: formatSize(r.logBytes),
        size: formatSize(r.bytes),
      }),
    ),
  );

  const tri = r.triage;
  const analysis = el("div", "triage");
  if (!tri) analysis.append(el("span", "muted", t("report.triageNone")));
  else {
    const pills = el("div", "pills");
    pills.append(
      pill(t("report.triageCounts", { errors: tri.errors, warnings: tri.warnings, lines: tri.lines }), tri.errors ? "bad" : ""),
    );
    if (tri.fpsAvg !== null)
      pills.append(pill(t("report.fps", { avg: tri.fpsAvg.toFixed(1), min: (tri.fpsMin ?? 0).toFixed(1) }), "muted-pill"));
    analysis.append(pills);
    if (tri.stale) analysis.append(el("p", "warn-text", t("report.stale")));
    if (!tri.top.length) analysis.append(el("p", "ok-text", t("report.clean")));
    else {
      const ol = el("ol", "issues");
      for (const i of tri.top.slice(0, 8))
        ol.append(
          el(
            "li",
            i.severity === "error" ? "sev-error" : "sev-warn",
            `${i.title} ×${i.count} · ${t("report.line", { n: i.firstLine })}`,
          ),
        );
      analysis.append(ol);
    }
  }
  li.append(analysis);

  const running = diag.actions.get(r.id);
  const liveNow = r.live && page.gameRunning;
  const acts = el("div", "actions");
  acts.append(
    button(t(running === "analyse" ? "report.analysing" : "report.analyse"), "btn", () => act(r.id, "analyse"), !!running),
    button(t("report.zip") + (running === "zip" ? "…" : ""), "btn", () => act(r.id, "zip"), !!running || liveNow),
    button(t("report.open"), "btn link", () => reveal(r.dir, "report-msg")),
  );
  if (tri) acts.append(button(t("report.openTriage"), "btn link", () => reveal(`${r.dir}/triage.md`, "report-msg")));
  if (r.zip) acts.append(button(t("report.showZip"), "btn link", () => reveal(r.zip, "report-msg")));
  if (!liveNow) acts.append(button(t("report.delete"), "btn link danger", () => remove(r.id)));
  for (const b of acts.querySelectorAll("button")) b.setAttribute("aria-label", `${b.textContent}: ${name}`);
  li.append(acts);
  return li;
}

function renderList(): void {
  const started = performance.now();
  $("report-list").replaceChildren(...diag.list.map(item));
  show("report-none", diag.list.length === 0);
  diag.listMs = performance.now() - started;
}

async function loadList(): Promise<void> {
  try {
    diag.list = await invoke("report_list");
  } catch (e) {
    sayError("report-msg", e);
  }
  renderList();
}

async function act(id: string, action: Action): Promise<void> {
  if (diag.actions.has(id)) return;
  diag.actions.set(id, action);
  say("report-msg", { key: action === "zip" ? "report.zipping" : "report.analysing" });
  renderList();
  try {
    const info =
      action === "zip"
        ? await invoke("report_zip", { id, notes: $<HTMLTextAreaElement>("report-notes").value })
        : await invoke("report_triage", { id });
    diag.list = diag.list.map((r) => (r.id === id ? info : r));
    if (action === "zip" && info.zip) {
      say("report-msg", { key: "report.zipped", values: { file: shortenPath(info.zip), size: formatSize(info.zipBytes) } });
      await reveal(info.zip, "report-msg");
    } else setMsg("report-msg", "");
  } catch (e) {
    sayError("report-msg", e);
  }
  diag.actions.delete(id);
  renderList();
}

async function remove(id: string): Promise<void> {
  const yes = await confirm(t("report.deleteAsk"), { title: t("report.delete"), kind: "warning" });
  if (!yes) return;
  await invoke("report_delete", { id }).catch((e) => sayError("report-msg", e));
  await loadList();
}

function mount(): void {
  exposeForTests("__reports", Object.assign(diag, { render: renderList }));
  click("report-play", () => play(true));
  click("report-capture", capture);
  click("report-issue", () => invoke("open_url", { url: PORT_ISSUES_URL }).catch((e) => sayError("report-msg", e)));
  click("report-refresh", loadList);
  // The list follows the sessions: a session that ends or is recorded changes it.
  onReportInfo(() => {
    if (page.lastTab === "diagnostics") void loadList();
  });
  listen("report-changed", () => void loadList());
}

defineTab("diagnostics", {
  mount,
  render: () => {
    renderCard();
    renderList();
  },
  enter: () => void refreshReportInfo(),
});
