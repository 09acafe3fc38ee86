// The graphics view: window, image quality and colours, the game icon, texture packs.
import { invoke, optional } from "../api";
import { errorPart } from "../errors";
import { pickPath } from "../dialog-calls";
import { shortenPath } from "../format";
import { reveal } from "../host";
import { t } from "../i18n";
import { checkPaths, renderPathMark } from "../path-marks";
import { applyDependenciesIn, registerSliderFormatters } from "../settings-dom";
import { applyPreset, enabledPacks, movePack, packOrder, profileOf, screenChoices, togglePack } from "../settings-rules";
import {
  $,
  click,
  defineView,
  el,
  onDependencies,
  page,
  refreshControls,
  scheduleSave,
  say,
} from "../frame";
import type { ModsView } from "../types";

let screens: string[] = [];
let mods: ModsView | null = null;
let finderBusy = false;

// The screen select: "Main screen", the connected screens, and a saved screen that is not
// connected, so that the saved choice stays selected.
function renderScreens(): void {
  const sel = $<HTMLSelectElement>("set-display");
  sel.replaceChildren(new Option(t("settings.screenMain"), ""));
  for (const c of screenChoices(screens, page.settings.display))
    sel.append(new Option(c.missing ? t("settings.screenMissing", { name: c.value }) : c.value, c.value));
  sel.value = String(page.settings.display ?? "");
  if (sel.selectedIndex < 0) sel.selectedIndex = 0;
}

async function loadScreens(): Promise<void> {
  screens = (await optional("list_screens")) ?? [];
  renderScreens();
}

function renderFinderRow(): void {
  const st = page.status;
  const shown = !!st?.appBundle && st.os === "macos" && (!!st.icon || st.finderIcon);
  $("finder-row").hidden = !shown;
  if (!shown || !st) return;
  $("finder-btn").textContent = t(st.finderIcon ? "settings.finderIconUnset" : "settings.finderIconSet");
  $<HTMLButtonElement>("finder-btn").disabled = finderBusy;
}

async function toggleFinderIcon(): Promise<void> {
  const st = page.status;
  if (!st || finderBusy) return;
  finderBusy = true;
  renderFinderRow();
  try {
    st.finderIcon = await invoke("finder_icon", { set: !st.finderIcon });
    say("finder-msg", { key: "settings.finderIconDone" });
  } catch (e) {
    say("finder-msg", { key: "settings.finderIconFailed", values: { e: errorPart(e) } });
  }
  finderBusy = false;
  renderFinderRow();
}

function renderLut(): void {
  const path = typeof page.settings.lutPath === "string" ? page.settings.lutPath.trim() : "";
  const line = $("lut-path");
  line.textContent = path ? shortenPath(path) : t("settings.lutNone");
  line.title = path;
  renderPathMark($("lut-mark"), path, { png: true });
}

// Whether the remembered table is still there: asked on entering the view and after a choice.
async function checkLut(): Promise<void> {
  await checkPaths([page.settings.lutPath]);
  renderLut();
}

async function pickLut(): Promise<void> {
  const path = await pickPath({ title: t("settings.lut"), filters: [{ name: "PNG", extensions: ["png"] }] });
  if (!path) return;
  page.settings.lutPath = path;
  refreshControls();
  scheduleSave();
  await checkLut();
}

function clearLut(): void {
  page.settings.lutPath = "";
  refreshControls();
  scheduleSave();
}

// ---- Texture packs -------------------------------------------------------------------------

async function loadMods(): Promise<void> {
  mods = await optional("list_mods");
  renderMods();
}

function setEnabled(list: string[]): void {
  page.settings.mods = list;
  scheduleSave();
  renderMods();
}

function iconButton(text: string, label: string, disabled: boolean, fn: () => void): HTMLButtonElement {
  const b = el("button", "btn small icon-btn", text);
  b.type = "button";
  b.title = label;
  b.setAttribute("aria-label", label);
  b.disabled = disabled;
  b.addEventListener("click", fn);
  return b;
}

function renderMods(): void {
  const list = $("mods-list");
  const packs = mods?.packs ?? [];
  if (!packs.length) {
    list.replaceChildren(el("p", "hint", t("mods.none")));
    return;
  }
  const names = packs.map((p) => p.name);
  const enabled = enabledPacks(page.settings.mods, names);
  const rows = packOrder(enabled, names).map((name, i) => {
    const pack = packs.find((p) => p.name === name)!;
    const on = enabled.includes(name);
    const row = el("div", on ? "mod-row on" : "mod-row");
    const box = el("input");
    box.type = "checkbox";
    box.id = `mod-${i}`;
    box.checked = on;
    box.addEventListener("change", () => setEnabled(togglePack(enabled, name, box.checked)));
    const label = el("label", "mod-text");
    label.htmlFor = box.id;
    const detail = [pack.description, t("mods.textures", { n: pack.textures })].filter((s) => s).join(" · ");
    label.append(el("strong", "", name), el("span", "hint", detail));
    row.append(box, label);
    if (on) {
      const at = enabled.indexOf(name);
      row.append(
        iconButton("↑", `${t("mods.up")}: ${name}`, at === 0, () => setEnabled(movePack(enabled, name, -1))),
        iconButton("↓", `${t("mods.down")}: ${name}`, at === enabled.length - 1, () => setEnabled(movePack(enabled, name, 1))),
      );
    }
    return row;
  });
  list.replaceChildren(...rows);
}

async function openModsFolder(which: "dir" | "dumpDir"): Promise<void> {
  if (!mods) await loadMods();
  await reveal(mods?.[which], "mods-msg");
}

defineView("graphics", {
  mount() {
    registerSliderFormatters();
    const profile = $<HTMLSelectElement>("set-profile");
    profile.addEventListener("change", () => {
      if (!applyPreset(page.settings, profile.value)) return;
      refreshControls();
      scheduleSave();
    });
    // The profile follows the values after every refresh and on every slider movement.
    onDependencies(() => (profile.value = profileOf(page.settings)));
    onDependencies(renderLut);
    applyDependenciesIn($("view-graphics"));
    click("finder-btn", toggleFinderIcon);
    click("lut-pick", pickLut);
    click("lut-clear", clearLut);
    click("mods-refresh", loadMods);
    click("mods-open", () => openModsFolder("dir"));
    click("mods-dump-open", () => openModsFolder("dumpDir"));
    // Packs are folders the player adds by hand: look again when the window comes back.
    window.addEventListener("focus", () => void loadMods());
  },
  render() {
    renderScreens();
    renderFinderRow();
    renderMods();
  },
  enter() {
    void loadScreens();
    void loadMods();
    void checkLut();
  },
});
