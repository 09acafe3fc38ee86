// The updates tab: the state of the port's sources and the launcher's release, as the last
// update check answered, with the pull and rebuild buttons and the start-up check switch.
import { invoke } from "../api";
import { appLine, canPull, sourcesLines, type Said } from "../advanced-logic";
import { formatTime } from "../format";
import { t } from "../i18n";
import { canRebuild, pullSources, startRebuild } from "../rebuild";
import { $, click, defineTab, el, sayError, page } from "../frame";
import { updateCheck, updates } from "../updates";

function toneClass(s: Said): string {
  return s.tone ? `${s.tone}-text` : "";
}

// The tool's own line, smaller, under the player's words.
function withDetail<E extends HTMLElement>(node: E, s: Said): E {
  if (s.detail) node.append(el("span", "tool-detail", s.detail));
  return node;
}

function render(): void {
  const u = page.update;
  const check = $<HTMLButtonElement>("upd-check");
  check.textContent = t(updates.checking ? "update.checking" : "update.check");
  check.disabled = updates.checking;

  const lines = sourcesLines(u, { checking: updates.checking, online: updates.online, date: (s) => formatTime(s) || "?" });
  $("upd-sources").replaceChildren(...lines.map((s) => withDetail(el("li", toneClass(s), t(s.key, s.values)), s)));

  const busy = page.rebuildRunning || page.gameRunning;
  const pull = $<HTMLButtonElement>("upd-pull");
  pull.hidden = !canPull(u);
  pull.disabled = busy;
  const rebuild = $<HTMLButtonElement>("upd-rebuild");
  rebuild.hidden = !u?.rebuildNeeded;
  rebuild.disabled = !canRebuild();

  const app = appLine(u, updates.online);
  const line = $("upd-app");
  line.textContent = t(app.key, app.values);
  withDetail(line, app);
  line.className = toneClass(app);
  const notes = $("upd-notes");
  const showNotes = updates.online && !!u?.app?.newer && !!u.app.notes;
  notes.hidden = !showNotes;
  notes.textContent = showNotes ? u!.app!.notes! : "";
  $("upd-open").hidden = !(updates.online && u?.app?.newer && u.app.url);
}

function mount(): void {
  click("upd-check", () => updateCheck(true));
  click("upd-pull", pullSources);
  click("upd-rebuild", startRebuild);
  click("upd-open", async () => {
    const url = page.update?.app?.url;
    // Said on this tab, where the player pressed it.
    if (url) await invoke("open_url", { url }).catch((e) => sayError("upd-msg", e));
  });
}

defineTab("updates", { mount, render });
